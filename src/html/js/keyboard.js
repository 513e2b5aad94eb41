// The computer keyboard as an instrument: enabled while the page has the focus (not while a text field
// does), octave shift, drum pads, and the keys lit by the note_on / note_off pushes (keys or MIDI).
Tonk.Keyboard = (function () {
    var B = Tonk.Bridge;
    // Key labels in order of their offset from the base note, and the octave keys; the engine sends
    // those of the user's layout, these are the English ones until it does.
    var LABELS = ['Z', 'S', 'X', 'D', 'C', 'V', 'G', 'B', 'H', 'N', 'J', 'M',
                  'Q', '2', 'W', '3', 'E', 'R', '5', 'T', '6', 'Y', '7', 'U', 'I', '9', 'O', '0', 'P'];
    var OCTAVE = [',', '.'];
    var layoutName = '';
    var NAMES = ['C', 'C\u266f', 'D', 'D\u266f', 'E', 'F', 'F\u266f', 'G', 'G\u266f', 'A', 'A\u266f', 'B'];
    var BLACK = [false, true, false, true, false, false, true, false, true, false, true, false];
    var wanted = false;        // the user's choice
    var autoEnabled = false;   // the first focus turns it on once
    var textFocus = false;
    var sentEnabled = null;
    var drumPads = false;
    var base = 48, savedBase = 48;
    var lit = {};
    var keyNodes = {};

    function noteName(n) {
        return NAMES[n % 12] + (Math.floor(n / 12) - 1);
    }

    function effective() {
        return wanted && !textFocus;
    }

    function sendEnabled() {
        var on = effective();
        if (sentEnabled !== on) {
            sentEnabled = on;
            B.json({ keyboard: { enabled: on } });
        }
        drawControls();
    }

    function setWanted(on) {
        wanted = on;
        autoEnabled = true;
        sendEnabled();
    }

    function drawControls() {
        var toggle = Tonk.byId('keyboard-toggle');
        Tonk.toggleClass(toggle, 'on', effective());
        toggle.textContent = effective() ? 'Keys on' : (wanted && textFocus ? 'Keys paused' : 'Keys off');
        Tonk.toggleClass(Tonk.byId('drum-pad-toggle'), 'on', drumPads);
        Tonk.setText('octave-label', drumPads ? 'Drums' : noteName(base));
        Tonk.byId('octave-down').disabled = drumPads || base <= 0;
        Tonk.byId('octave-up').disabled = drumPads || base > 119;
        Tonk.toggleClass(Tonk.byId('piano'), 'keys-off', !effective());
    }

    function labelsOf(list, count) {
        if (!(list instanceof Array) || list.length !== count)
            return null;
        for (var i = 0; i < count; ++i)
            if (typeof list[i] !== 'string')
                return null;
        return list.slice(0);
    }

    // The help's key names, picked by offset: the white and black keys of the lower row, the upper row.
    function drawHelpKeys() {
        var pick = function (offsets) {
            var names = [];
            for (var i = 0; i < offsets.length; ++i)
                names.push(LABELS[offsets[i]]);
            return names.join(' ');
        };
        Tonk.setText('help-keys-white', pick([0, 2, 4, 5, 7, 9, 11]));
        Tonk.setText('help-keys-black', pick([1, 3, 6, 8, 10]));
        Tonk.setText('help-keys-upper', pick([12, 14, 16, 17, 19, 21, 23, 24, 26, 28]));
        Tonk.setText('help-octave-down', OCTAVE[0]);
        Tonk.setText('help-octave-up', OCTAVE[1]);
        Tonk.byId('octave-down').title = 'Octave down (' + OCTAVE[0] + ')';
        Tonk.byId('octave-up').title = 'Octave up (' + OCTAVE[1] + ')';
    }

    function setLayout(k) {
        var labels = labelsOf(k.key_labels, LABELS.length);
        var octave = labelsOf(k.octave_keys, 2);
        if (!labels || !octave)
            return false;
        var changed = labels.join('\n') !== LABELS.join('\n') || octave.join('\n') !== OCTAVE.join('\n');
        LABELS = labels;
        OCTAVE = octave;
        if (typeof k.layout === 'string')
            layoutName = k.layout;
        if (changed)
            drawHelpKeys();
        return changed;
    }

    function pressFromMouse(note, node) {
        B.send('noteOn->' + note);
        light(note, true);
        var release = function () {
            node.removeEventListener('mouseup', release, false);
            node.removeEventListener('mouseleave', release, false);
            B.send('noteOff->' + note);
            light(note, false);
        };
        node.addEventListener('mouseup', release, false);
        node.addEventListener('mouseleave', release, false);
    }

    function buildPiano() {
        var piano = Tonk.byId('piano');
        Tonk.clear(piano);
        keyNodes = {};
        Tonk.toggleClass(piano, 'pads', drumPads);
        var whites = 0, i;
        for (i = 0; i < LABELS.length; ++i)
            if (drumPads || !BLACK[(base + i) % 12])
                ++whites;
        var width = 100 / whites;
        var x = 0;
        for (i = 0; i < LABELS.length; ++i) {
            var note = base + i;
            if (note > 127)
                break;
            var black = !drumPads && BLACK[note % 12];
            var key = Tonk.el('div', drumPads ? 'pad' : (black ? 'key black' : 'key white'));
            key.setAttribute('data-note', String(note));
            key.appendChild(Tonk.el('span', 'key-label', LABELS[i]));
            if (!black && !drumPads && note % 12 === 0)
                key.appendChild(Tonk.el('span', 'key-name', noteName(note)));
            if (drumPads) {
                // Lower row: Z..M, upper row: Q..P.
                var upper = i >= 12;
                var col = upper ? i - 12 : i;
                var cols = upper ? 17 : 12;
                key.style.left = (col * 100 / cols) + '%';
                key.style.width = 'calc(' + (100 / cols) + '% - 4px)';
                key.style.top = upper ? '0' : '50%';
            } else if (black) {
                key.style.left = 'calc(' + (x * width) + '% - ' + (width * 0.3) + '%)';
                key.style.width = (width * 0.6) + '%';
            } else {
                key.style.left = (x * width) + '%';
                key.style.width = width + '%';
                ++x;
            }
            (function (n, node) {
                node.addEventListener('mousedown', function (e) {
                    e.preventDefault();
                    pressFromMouse(n, node);
                }, false);
            })(note, key);
            keyNodes[note] = key;
            piano.appendChild(key);
        }
        for (var n in lit)
            if (lit.hasOwnProperty(n) && keyNodes[n])
                Tonk.toggleClass(keyNodes[n], 'lit', true);
    }

    function light(note, on) {
        if (on)
            lit[note] = true;
        else
            delete lit[note];
        if (keyNodes[note])
            Tonk.toggleClass(keyNodes[note], 'lit', on);
    }

    function isTextField(node) {
        if (!node || !node.tagName)
            return false;
        var tag = node.tagName.toLowerCase();
        return (tag === 'input' && node.type !== 'range' && node.type !== 'button') || tag === 'textarea' || tag === 'select';
    }

    B.on('keyboard', function (k) {
        if (!k || typeof k !== 'object')
            return;
        if (k.hasOwnProperty('note_on'))
            light(parseInt(k.note_on, 10), true);
        if (k.hasOwnProperty('note_off'))
            light(parseInt(k.note_off, 10), false);
        if (typeof k.octave_shift === 'number' && !drumPads) {
            base = Math.max(0, Math.min(120, base + 12 * k.octave_shift));
            buildPiano();
            drawControls();
        }
    });

    B.on('keyboard_state', function (k) {
        var relabel = setLayout(k);
        if (typeof k.drum_pad_mode === 'boolean' && k.drum_pad_mode !== drumPads) {
            drumPads = k.drum_pad_mode;
            if (drumPads) {
                savedBase = base;
                base = 36;
            } else {
                base = savedBase;
            }
            relabel = true;
        }
        if (relabel)
            buildPiano();
        // A reloaded page finds the engine as the last page left it: the page's own state wins.
        if (typeof k.enabled === 'boolean')
            sentEnabled = k.enabled;
        sendEnabled();
    });

    function setup() {
        Tonk.onClick('keyboard-toggle', function () { setWanted(!wanted); });
        Tonk.onClick('octave-down', function () { B.json({ keyboard: { octave_shift: -1 } }); });
        Tonk.onClick('octave-up', function () { B.json({ keyboard: { octave_shift: 1 } }); });
        Tonk.onClick('drum-pad-toggle', function () {
            B.json({ keyboard: { drum_pad_mode: !drumPads } });
            B.send('getKeyboard');
        });
        window.addEventListener('focus', function () {
            if (!autoEnabled)
                setWanted(true);
            else
                sendEnabled();
        }, false);
        document.addEventListener('mousedown', function () {
            if (!autoEnabled)
                setWanted(true);
        }, true);
        document.addEventListener('focus', function (e) {
            if (isTextField(e.target)) {
                textFocus = true;
                sendEnabled();
            }
        }, true);
        document.addEventListener('blur', function (e) {
            if (isTextField(e.target)) {
                textFocus = false;
                sendEnabled();
            }
        }, true);
        // The engine gets every key first; the page must not also act on the ones it uses
        // (space would click the focused button, backspace would navigate).
        document.addEventListener('keydown', function (e) {
            if (!effective() || isTextField(e.target))
                return;
            if (e.keyCode === 32 || e.keyCode === 13 || e.keyCode === 8)
                e.preventDefault();
        }, true);
        buildPiano();
        drawHelpKeys();
        drawControls();
    }

    return {
        setup: setup,
        refresh: function () {
            B.send('getKeyboard');
        },
        enabled: effective,
        labels: function () {
            return { layout: layoutName, keys: LABELS.slice(0), octave: OCTAVE.slice(0) };
        },
        setWanted: setWanted,
        litNotes: function () {
            var list = [];
            for (var n in lit)
                if (lit.hasOwnProperty(n))
                    list.push(Number(n));
            return list;
        }
    };
})();
