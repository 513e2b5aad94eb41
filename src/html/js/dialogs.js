// Dialogs and the host's window functions: main menu, credits, help, tutorial, the new-idea screen,
// the in-page render, confirmations and the discard confirmation.
Tonk.Dialogs = (function () {
    var B = Tonk.Bridge;
    var pendingConfirm = null;
    var toastTimer = null;

    function toast(text) {
        var node = Tonk.byId('toast');
        node.textContent = String(text);
        Tonk.toggleClass(node, 'shown', true);
        if (toastTimer !== null)
            window.clearTimeout(toastTimer);
        toastTimer = window.setTimeout(function () {
            Tonk.toggleClass(node, 'shown', false);
            toastTimer = null;
        }, 2200);
    }

    function confirm(title, text, yesText, onYes) {
        Tonk.setText('confirm-title', title);
        Tonk.setText('confirm-text', text);
        Tonk.setText('confirm-yes', yesText || 'OK');
        pendingConfirm = onYes;
        Tonk.Screens.show('confirm-dialog');
    }

    // The host asks about unsaved changes; only an explicit yes lets a destructive action go on.
    function confirmDiscard(onDiscard) {
        var reply = B.send('discardChangesConfirmation');
        if (reply && reply.project && reply.project.discard_confirm === true) {
            onDiscard();
            return true;
        }
        toast('Nothing was changed');
        return false;
    }

    function newSong() {
        confirmDiscard(function () {
            B.send('clearProject');
            Tonk.bus.emit('project-cleared');
            Tonk.bus.emit('ideas-changed');
            B.send('getProject');
            B.send('getLoopRecorder');
            window.showIdeaSetup();
        });
    }

    // --- The in-page render: a WAV header, the data in base64 pieces, then the end.
    var Render = (function () {
        var pieces = [];
        var total = 0;
        var last = null;

        function decode(text) {
            var bin = window.atob(text);
            var bytes = new Uint8Array(bin.length);
            for (var i = 0; i < bin.length; ++i)
                bytes[i] = bin.charCodeAt(i);
            return bytes;
        }

        function finish() {
            var wav = new Uint8Array(total);
            var at = 0;
            for (var i = 0; i < pieces.length; ++i) {
                wav.set(pieces[i], at);
                at += pieces[i].length;
            }
            pieces = [];
            total = 0;
            last = describe(wav);
            draw(wav);
        }

        function text4(bytes, at) {
            return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
        }

        function u32(bytes, at) {
            return (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) + bytes[at + 3] * 16777216;
        }

        function describe(wav) {
            var info = { bytes: wav.length, riff: wav.length >= 12 && text4(wav, 0) === 'RIFF' && text4(wav, 8) === 'WAVE',
                         dataOffset: -1, dataBytes: 0, channels: 0, rate: 0, bits: 0, wav: wav };
            var at = 12;
            while (info.riff && at + 8 <= wav.length) {
                var id = text4(wav, at), size = u32(wav, at + 4);
                if (id === 'fmt ' && at + 24 <= wav.length) {
                    info.channels = wav[at + 10] | (wav[at + 11] << 8);
                    info.rate = u32(wav, at + 12);
                    info.bits = wav[at + 22] | (wav[at + 23] << 8);
                }
                if (id === 'data') {
                    info.dataOffset = at + 8;
                    info.dataBytes = size;
                    break;
                }
                at += 8 + size + (size & 1);
            }
            var frameBytes = info.channels * info.bits / 8;
            info.frames = frameBytes > 0 ? Math.floor(Math.max(0, wav.length - info.dataOffset) / frameBytes) : 0;
            info.seconds = info.rate > 0 ? info.frames / info.rate : 0;
            return info;
        }

        function draw(wav) {
            var canvas = Tonk.byId('render-canvas');
            var ctx = Tonk.prepareCanvas(canvas);
            var w = canvas.width, h = canvas.height;
            var ok = last.riff && last.dataOffset > 0 && last.bits === 16 && last.channels > 0;
            Tonk.setText('render-status', ok ? (last.frames ? 'Your idea, rendered' : 'Nothing to render yet') : 'The render could not be read');
            Tonk.setText('render-info', ok ? Tonk.formatSeconds(last.seconds) + ' \u00b7 ' + last.channels + ' channels \u00b7 ' +
                last.rate + ' Hz \u00b7 ' + Math.round(last.bytes / 1024) + ' KiB' : '');
            var slot = Tonk.byId('render-audio-slot');
            Tonk.clear(slot);
            if (!ok || last.frames === 0)
                return;
            var view = new DataView(wav.buffer, last.dataOffset);
            var step = last.channels * 2;
            var perColumn = Math.max(1, Math.floor(last.frames / w));
            ctx.fillStyle = '#5fd4c4';
            for (var x = 0; x < w; ++x) {
                var lo = 0, hi = 0;
                var start = x * perColumn;
                for (var f = start; f < start + perColumn && f < last.frames; f += Math.max(1, Math.floor(perColumn / 64))) {
                    var v = view.getInt16(f * step, true) / 32768;
                    if (v < lo) lo = v;
                    if (v > hi) hi = v;
                }
                ctx.fillRect(x, h / 2 - hi * h / 2, 1, Math.max(1, (hi - lo) * h / 2));
            }
            var probe = document.createElement('audio');
            if (probe.canPlayType && probe.canPlayType('audio/wav')) {
                var play = Tonk.el('button', 'primary', 'Play');
                Tonk.onClick(play, function () {
                    var bin = '';
                    for (var i = 0; i < wav.length; i += 8192)
                        bin += String.fromCharCode.apply(null, wav.subarray(i, Math.min(wav.length, i + 8192)));
                    probe.src = 'data:audio/wav;base64,' + window.btoa(bin);
                    probe.play();
                });
                slot.appendChild(play);
            }
        }

        B.on('wave', function (m) {
            if (!m || typeof m !== 'object')
                return;
            if (typeof m.data === 'string') {
                try {
                    var bytes = decode(m.data);
                    pieces.push(bytes);
                    total += bytes.length;
                } catch (e) {
                    pieces = [];
                    total = 0;
                }
            }
            if (m.end)
                finish();
        });

        return {
            start: function () {
                pieces = [];
                total = 0;
                Tonk.setText('render-status', 'Rendering\u2026');
                Tonk.setText('render-info', '');
                B.send('render');
            },
            last: function () {
                if (!last)
                    return null;
                return { bytes: last.bytes, riff: last.riff, dataBytes: last.dataBytes, frames: last.frames,
                         channels: last.channels, rate: last.rate, bits: last.bits, dataOffset: last.dataOffset };
            }
        };
    })();

    // --- Tutorial
    var TUTORIAL = [
        ['Welcome to Moodloom', 'Moodloom sketches music in loops. This short tour shows the five things you need.', null],
        ['Play', 'Turn on Keys and play with the letter rows of your computer keyboard, or a MIDI keyboard. The keys light up as you play.', 'keyboard-bar'],
        ['Pick a sound', 'Choose an instrument here: sampled keys, SoundFonts, the modal synth, or your microphone.', 'instrument-card'],
        ['Record a loop', 'Set the length in beats, press record (space), play, and press Add loop (return). The loop joins the idea.', 'recorder'],
        ['Build ideas', 'An idea is a set of loops. Mute loops, clone the idea to try a variation, and switch between ideas.', 'idea-bar'],
        ['Keep time', 'Play or stop, set the tempo, turn on the click, or add a beat.', 'topbar']
    ];
    var tutorialStep = 0;

    function drawTutorial() {
        var step = TUTORIAL[tutorialStep];
        Tonk.setText('tutorial-step', (tutorialStep + 1) + ' / ' + TUTORIAL.length);
        Tonk.setText('tutorial-title', step[0]);
        Tonk.setText('tutorial-text', step[1]);
        Tonk.byId('tutorial-back').disabled = tutorialStep === 0;
        Tonk.setText('tutorial-next', tutorialStep === TUTORIAL.length - 1 ? 'Done' : 'Next');
        var spots = document.querySelectorAll('.tutorial-spot');
        for (var i = 0; i < spots.length; ++i)
            Tonk.toggleClass(spots[i], 'tutorial-spot', false);
        if (step[2] && Tonk.Screens.isShown('tutorial'))
            Tonk.toggleClass(Tonk.byId(step[2]), 'tutorial-spot', true);
    }

    function handleMenu(item) {
        Tonk.Screens.hide('main-menu');
        switch (item) {
        case 'new': newSong(); break;
        case 'save': B.nativeCall('save'); break;
        case 'share': B.nativeCall('share'); break;
        case 'render-file': B.nativeCall('render'); break;
        case 'instruments': window.showInstrumentPicker(); break;
        case 'beats': Tonk.Screens.show('beat-picker'); break;
        case 'freestyle': window.showFreestyleRecorder(); break;
        case 'tutorial': window.startTutorial(); break;
        case 'help': Tonk.Screens.show('help'); break;
        case 'credits': window.showCredits(); break;
        }
    }

    function setup() {
        var closers = document.querySelectorAll('[data-close]');
        for (var i = 0; i < closers.length; ++i) {
            (function (button) {
                Tonk.onClick(button, function () { Tonk.Screens.hide(button.getAttribute('data-close')); });
            })(closers[i]);
        }
        // A click on the dimmed background closes an overlay.
        var overlays = document.querySelectorAll('.overlay');
        for (var k = 0; k < overlays.length; ++k) {
            (function (overlay) {
                overlay.addEventListener('mousedown', function (e) {
                    if (e.target === overlay && overlay.id !== 'confirm-dialog')
                        Tonk.Screens.hide(overlay.id);
                }, false);
            })(overlays[k]);
        }
        var items = Tonk.byId('main-menu-list').getElementsByTagName('button');
        for (var m = 0; m < items.length; ++m) {
            (function (button) {
                Tonk.onClick(button, function () { handleMenu(button.getAttribute('data-menu')); });
            })(items[m]);
        }
        Tonk.onClick('menu-button', function () {
            if (Tonk.Screens.isShown('main-menu'))
                Tonk.Screens.hide('main-menu');
            else
                Tonk.Screens.show('main-menu');
        });
        Tonk.onClick('confirm-yes', function () {
            var fn = pendingConfirm;
            pendingConfirm = null;
            Tonk.Screens.hide('confirm-dialog');
            if (fn)
                fn();
        });
        Tonk.onClick('confirm-no', function () {
            pendingConfirm = null;
            Tonk.Screens.hide('confirm-dialog');
        });
        Tonk.onClick('open-help', function () { Tonk.Screens.show('help'); });
        Tonk.onClick('open-beats', function () { Tonk.Screens.show('beat-picker'); });
        Tonk.onClick('open-freestyle', function () { window.showFreestyleRecorder(); });
        Tonk.onClick('open-render', function () { Tonk.Screens.show('render-dialog'); });
        Tonk.onClick('save-button', function () { B.nativeCall('save'); });
        Tonk.onClick('render-again', Render.start);
        Tonk.onClick('render-file', function () { B.nativeCall('render'); });
        Tonk.bus.on('shown:render-dialog', Render.start);
        Tonk.onClick('tutorial-back', function () {
            if (tutorialStep > 0) {
                --tutorialStep;
                drawTutorial();
            }
        });
        Tonk.onClick('tutorial-next', function () {
            if (tutorialStep < TUTORIAL.length - 1) {
                ++tutorialStep;
                drawTutorial();
            } else {
                Tonk.Screens.hide('tutorial');
            }
        });
        Tonk.bus.on('hidden:tutorial', drawTutorial);
        // The new-idea screen.
        var range = Tonk.byId('setup-bpm-range');
        range.addEventListener('input', function () { Tonk.setText('setup-bpm', range.value); }, false);
        range.addEventListener('change', function () { Tonk.setText('setup-bpm', range.value); }, false);
        Tonk.bus.on('setup-beat', function (beat) {
            range.value = String(beat.bpm);
            Tonk.setText('setup-bpm', beat.bpm);
        });
        Tonk.bus.on('shown:idea-setup', function () {
            range.value = String(Math.round(Tonk.Transport.state().bpm));
            Tonk.setText('setup-bpm', range.value);
        });
        Tonk.onClick('setup-instrument', function () { window.showInstrumentPicker(); });
        Tonk.onClick('setup-start', function () {
            var bpm = parseInt(range.value, 10);
            Tonk.Transport.setTempo(bpm);
            var beat = Tonk.DrumLoops.setupChoice();
            if (beat)
                Tonk.DrumLoops.place(beat);
            B.json({ transport: { playing: true } });
            B.send('getTransport');
            window.hideIdeaSetup();
            Tonk.Screens.show('idea-tonk');
        });
        document.addEventListener('keydown', function (e) {
            if (e.keyCode !== 27)
                return;
            var top = Tonk.Screens.topOverlay();
            if (top) {
                e.preventDefault();
                if (top.id === 'confirm-dialog')
                    pendingConfirm = null;
                Tonk.Screens.hide(top.id);
            }
        }, false);
        drawTutorial();
    }

    return {
        setup: setup,
        toast: toast,
        confirm: confirm,
        confirmDiscard: confirmDiscard,
        newSong: newSong,
        Render: Render,
        showTutorial: function () {
            tutorialStep = 0;
            Tonk.Screens.show('tutorial');
            drawTutorial();
        }
    };
})();

Tonk.toast = Tonk.Dialogs.toast;

// The window functions the host's menus call.
window.showCredits = function () { Tonk.Screens.show('credits'); };
window.hideCredits = function () { Tonk.Screens.hide('credits'); };
window.showIdeaSetup = function () { Tonk.Screens.show('idea-setup'); };
window.hideIdeaSetup = function () { Tonk.Screens.hide('idea-setup'); };
window.hideIdeaTonk = function () { Tonk.Screens.hide('idea-tonk'); };
window.showFreestyleRecorder = function () { Tonk.Screens.show('freestyle-recorder'); };
window.hideFreestyleRecorder = function () { Tonk.Screens.hide('freestyle-recorder'); };
window.hideFreestyleTempoScreen = function () { Tonk.Screens.hide('freestyle-tempo'); };
window.showInstrumentPicker = function () { Tonk.Screens.show('instrument-picker'); };
window.hideInstrumentPicker = function () { Tonk.Screens.hide('instrument-picker'); };
window.hideBeatPickerPopup = function () { Tonk.Screens.hide('beat-picker'); };
window.hideHelp = function () { Tonk.Screens.hide('help'); };
window.hideMainMenu = function () { Tonk.Screens.hide('main-menu'); };
window.startTutorial = function () { Tonk.Dialogs.showTutorial(); };
