// Transport (play, tempo, beat indicator), metronome, master bus and the loop recorder.
Tonk.Transport = (function () {
    var B = Tonk.Bridge;
    var state = { playing: false, bpm: 120, sync_record: false };
    // The song's recorded loops keep its tempo (the engine refuses a change); beats follow any tempo.
    var tempoFixed = false;
    var TEMPO_FIXED_TEXT = 'The song\'s recorded loops keep this tempo: delete them to change it';
    var recorder = { record: false, length_seconds: 8, num_beats: 16, play_pos_frame: 0 };
    var metronome = { mute: true, preset: 1 };
    var master = { preset: 1 };
    var erasing = false;
    // Beat clock: the engine's time since the last beat and the recorder's position at one instant.
    var sync = { at: 0, lastBeatAt: 0, position: 0, valid: false };
    var pollTimer = null;
    var BEAT_CHOICES = [2, 4, 8, 16, 32, 64];

    function clampTempo(bpm) {
        if (!isFinite(bpm))
            return state.bpm;
        return Math.max(30, Math.min(200, Math.round(bpm * 10) / 10));
    }

    function framesPerBeat() {
        return 44100 * 60 / (state.bpm > 0 ? state.bpm : 120);
    }

    function drawTransport() {
        var play = Tonk.byId('play-button');
        Tonk.toggleClass(play, 'playing', !!state.playing);
        play.title = state.playing ? 'Stop the song' : 'Play the song';
        var input = Tonk.byId('tempo-value');
        if (document.activeElement !== input)
            input.value = String(Math.round(state.bpm * 10) / 10);
        Tonk.setText('setup-bpm', Math.round(state.bpm));
        input.readOnly = tempoFixed;
        Tonk.toggleClass(Tonk.byId('tempo-fixed'), 'hidden', !tempoFixed);
        Tonk.toggleClass(input.parentNode, 'fixed', tempoFixed);
        input.parentNode.title = tempoFixed ? TEMPO_FIXED_TEXT : 'Tempo: drag, scroll or type';
        drawRecorder();
    }

    function recorderStatus() {
        if (state.sync_record && !state.playing)
            return ['Armed', 'armed'];
        if (erasing)
            return ['Erasing', 'erasing'];
        if (recorder.record)
            return [state.playing ? 'Recording' : 'Paused', 'recording'];
        return [state.playing ? 'Ready' : 'Stopped', ''];
    }

    function drawRecorder() {
        var status = recorderStatus();
        var pill = Tonk.byId('recorder-state');
        pill.textContent = status[0];
        pill.className = 'state-pill ' + status[1];
        Tonk.toggleClass(Tonk.byId('record-button'), 'on', !!recorder.record);
        Tonk.toggleClass(Tonk.byId('record-button'), 'armed', !!state.sync_record && !state.playing);
        Tonk.toggleClass(Tonk.byId('erase-button'), 'on', erasing);
        var buttons = Tonk.byId('beats-choice').childNodes;
        for (var i = 0; i < buttons.length; ++i)
            Tonk.toggleClass(buttons[i], 'selected', Number(buttons[i].getAttribute('data-beats')) === recorder.num_beats);
        redraw();
    }

    function drawClicks() {
        var toggle = Tonk.byId('metronome-toggle');
        Tonk.toggleClass(toggle, 'on', !metronome.mute);
        toggle.textContent = 'Click';
        toggle.title = metronome.mute ? 'Metronome off: click to turn it on' : 'Metronome on: click to turn it off';
        Tonk.byId('metronome-preset').value = String(metronome.preset);
        Tonk.byId('master-preset').value = String(master.preset);
    }

    // Where the loop recorder's tape is now, in seconds, from the last sync and the clock since.
    function tapeSeconds(now) {
        if (!sync.valid)
            return 0;
        var t = sync.position / 44100 + (state.playing ? (now - sync.at) / 1000 : 0);
        var len = recorder.length_seconds > 0 ? recorder.length_seconds : 1;
        return t - Math.floor(t / len) * len;
    }

    // While the transport plays, a frame when something visible moves, each canvas redrawn only when
    // what it shows changed; stopped, one last frame shows the rest state and nothing runs until the next
    // change. Every wake-up of the web view costs most of a millisecond, so frames are few: one on each
    // beat and a few for its glow (the beat indicator alone), and the playheads and tape, which cost
    // more, in tenths of a second.
    var PLAYHEAD_MS = 100;
    var GLOW_MS = 50;
    var GLOW_SHARE = 1 / 1.6;
    var animating = false;
    var drawn = { beat: '', progress: '', tickAt: 0 };

    function animate() {
        var now = Tonk.now();
        drawBeat(now);
        if (!state.playing || now - drawn.tickAt >= PLAYHEAD_MS - 5) {
            drawn.tickAt = now;
            drawProgress(now);
            Tonk.bus.emit('tick', { seconds: tapeSeconds(now), playing: state.playing });
        }
        if (state.playing)
            window.setTimeout(animate, nextFrameIn(now));
        else
            animating = false;
    }

    // Milliseconds to the next frame that shows something new: the next beat comes on time.
    function nextFrameIn(now) {
        var wait = PLAYHEAD_MS;
        if (sync.valid) {
            var beatMs = 60000 / state.bpm;
            var since = now - sync.lastBeatAt;
            since -= Math.floor(since / beatMs) * beatMs;
            if (since < beatMs * GLOW_SHARE)
                wait = Math.min(wait, GLOW_MS);
            wait = Math.min(wait, beatMs - since + 1);
        }
        return Math.max(10, Math.round(wait));
    }

    // Draws the next frame when the state changed; keeps drawing while the transport plays.
    function redraw() {
        if (animating)
            return;
        animating = true;
        window.setTimeout(animate, 0);
    }

    function drawBeat(now) {
        var canvas = Tonk.byId('beat-canvas');
        var beatMs = 60000 / state.bpm;
        var phase = 0, beatInBar = 0;
        if (sync.valid && state.playing) {
            var since = now - sync.lastBeatAt;
            phase = (since % beatMs) / beatMs;
            var beatAtSync = Math.floor(sync.position / framesPerBeat() + 0.02);
            var beatsSince = Math.floor((now - sync.lastBeatAt) / beatMs);
            beatInBar = (beatAtSync + beatsSince) % 4;
        }
        var lighting = state.playing && sync.valid;
        // The glow fades over the first part of a beat; after that the picture holds until the next.
        var glowNow = lighting ? Math.max(0, 1 - phase / GLOW_SHARE) : 0;
        var key = lighting + ':' + beatInBar + ':' + Math.round(glowNow * 40);
        if (key === drawn.beat)
            return;
        drawn.beat = key;
        var ctx = canvas.getContext('2d');
        var w = canvas.width, h = canvas.height;
        ctx.clearRect(0, 0, w, h);
        for (var i = 0; i < 4; ++i) {
            var x = 12 + i * 24, y = h / 2;
            var lit = lighting && i === beatInBar;
            var glow = lit ? glowNow : 0;
            ctx.beginPath();
            ctx.arc(x, y, 6 + 3 * glow, 0, Math.PI * 2);
            if (lit)
                ctx.fillStyle = i === 0 ? 'rgba(255,140,90,' + (0.45 + 0.55 * glow) + ')'
                                        : 'rgba(95,212,196,' + (0.45 + 0.55 * glow) + ')';
            else
                ctx.fillStyle = 'rgba(255,255,255,0.12)';
            ctx.fill();
        }
    }

    function drawProgress(now) {
        var canvas = Tonk.byId('recorder-progress');
        if (!canvas.offsetParent) {
            // Hidden canvases are drawn afresh once shown.
            drawn.progress = '';
            return;
        }
        var beats = recorder.num_beats > 0 ? recorder.num_beats : 16;
        var fraction = recorder.length_seconds > 0 ? tapeSeconds(now) / recorder.length_seconds : 0;
        var current = Math.floor(fraction * beats);
        var key = [state.playing, recorder.record, beats, recorder.length_seconds, current,
                   canvas.clientWidth, canvas.clientHeight].join(':');
        if (key === drawn.progress)
            return;
        drawn.progress = key;
        var ctx = Tonk.prepareCanvas(canvas);
        var w = canvas.width, h = canvas.height;
        var cellW = (w - 2) / beats;
        for (var i = 0; i < beats; ++i) {
            var past = state.playing && i < current;
            var isNow = state.playing && i === current;
            ctx.fillStyle = isNow ? (recorder.record ? '#ff5a5f' : '#5fd4c4')
                                  : past ? (recorder.record ? 'rgba(255,90,95,0.45)' : 'rgba(95,212,196,0.35)')
                                         : (i % 4 === 0 ? 'rgba(255,255,255,0.16)' : 'rgba(255,255,255,0.08)');
            ctx.fillRect(1 + i * cellW, 8, Math.max(1, cellW - (beats > 32 ? 1 : 2)), h - 22);
        }
        ctx.fillStyle = 'rgba(255,255,255,0.55)';
        ctx.font = '11px sans-serif';
        ctx.textBaseline = 'bottom';
        ctx.fillText(beats + ' beats \u00b7 ' + Tonk.formatSeconds(recorder.length_seconds), 2, h);
    }

    function poll() {
        B.send('getMicrosecondsUntilNextBeat');
        B.send('getLoopRecorder');
    }

    // Only while the song plays: stopped, the beat and the tape stand still, and the transport's own
    // message says when it starts again.
    function followPlaying() {
        if (state.playing && pollTimer === null)
            pollTimer = window.setInterval(poll, 1000);
        else if (!state.playing && pollTimer !== null) {
            window.clearInterval(pollTimer);
            pollTimer = null;
        }
    }

    function setTempo(bpm) {
        if (tempoFixed) {
            Tonk.toast(TEMPO_FIXED_TEXT);
            drawTransport();
            return;
        }
        bpm = clampTempo(bpm);
        // A tempo change resizes the loop recorder's tape, emptying the take: only a real change goes out.
        if (Math.abs(bpm - state.bpm) < 0.05) {
            drawTransport();
            return;
        }
        B.send('setTempo->' + bpm);
        B.send('getTransport');
        B.send('getLoopRecorder');
        B.send('getMicrosecondsUntilNextBeat');
        // The beats were re-timed: their lengths changed.
        Tonk.bus.emit('ideas-changed');
        Tonk.bus.emit('tempo-changed', bpm);
    }

    function setRecording(on) {
        if (on && !state.playing) {
            // Stopped: arm, so the take starts with the first note played.
            B.json({ transport: { sync_record: true } });
            B.send('getTransport');
            return;
        }
        if (!on && state.sync_record)
            B.json({ transport: { sync_record: false } });
        B.json({ loop_recorder: { record: on } });
        B.send('getLoopRecorder');
        B.send('getTransport');
    }

    // The engine's ideas after the take was committed: the toast says what happened.
    function reportCommit(loopsBefore) {
        B.send('getLoopRecorder');
        Tonk.toast(Tonk.Ideas.countLoops() > loopsBefore ? 'Loop added to the idea' : 'The take could not be added');
    }

    function commitTake() {
        var before = Tonk.Ideas.loopCount();
        B.send('createLoopFromLoopRecorder');
        reportCommit(before);
    }

    function setErasing(on) {
        if (on === erasing)
            return;
        erasing = on;
        B.json({ loop_recorder: { erase: on } });
        drawRecorder();
    }

    B.on('transport', function (t) {
        if (!t || typeof t !== 'object')
            return;
        if (typeof t.usec_till_beat === 'number') {
            var now = Tonk.now();
            sync.lastBeatAt = now - t.usec_till_beat / 1000;
            redraw();
            return;
        }
        var wasPlaying = state.playing;
        if (typeof t.playing === 'boolean')
            state.playing = t.playing;
        if (typeof t.bpm === 'number')
            state.bpm = t.bpm;
        if (typeof t.sync_record === 'boolean')
            state.sync_record = t.sync_record;
        followPlaying();
        drawTransport();
        // An armed take has just started from the first note.
        if (!wasPlaying && state.playing)
            B.send('getLoopRecorder');
        Tonk.bus.emit('transport', state);
    });

    B.on('loop_recorder', function (r) {
        if (!r || typeof r !== 'object')
            return;
        if (r.hasOwnProperty('record')) {
            recorder.record = !!r.record;
            if (typeof r.length_seconds === 'number')
                recorder.length_seconds = r.length_seconds;
            if (typeof r.num_beats === 'number')
                recorder.num_beats = r.num_beats;
            if (typeof r.play_pos_frame === 'number') {
                sync.position = r.play_pos_frame;
                sync.at = Tonk.now();
                sync.valid = true;
            }
            drawRecorder();
            return;
        }
        // Pushes from the computer keyboard's space, backspace and return.
        if (r.toggle_recording) {
            B.send('getLoopRecorder');
            B.send('getTransport');
        }
        if (r.clear_recording) {
            B.send('getLoopRecorder');
            Tonk.toast('Take cleared');
        }
        if (r.copy_to_loop)
            reportCommit(Tonk.Ideas.loopCount());
    });

    // Whether recorded loops fix the tempo changes with the ideas' loops; the engine says.
    B.on('idea_collection', function (c) {
        if (c && c.ideas instanceof Array)
            B.send('getProject');
    });

    B.on('project', function (p) {
        if (p && typeof p.tempo_fixed === 'boolean' && p.tempo_fixed !== tempoFixed) {
            tempoFixed = p.tempo_fixed;
            drawTransport();
        }
    });

    B.on('metronome', function (m) {
        if (!m || typeof m !== 'object')
            return;
        if (typeof m.mute === 'boolean')
            metronome.mute = m.mute;
        if (typeof m.preset === 'number')
            metronome.preset = m.preset;
        drawClicks();
    });

    B.on('master_bus', function (m) {
        if (m && typeof m.preset === 'number') {
            master.preset = m.preset;
            drawClicks();
        }
    });

    function setup() {
        var choice = Tonk.byId('beats-choice');
        for (var i = 0; i < BEAT_CHOICES.length; ++i) {
            (function (beats) {
                var button = Tonk.el('button', 'beat-choice', beats);
                button.setAttribute('data-beats', String(beats));
                button.title = beats + ' beats';
                Tonk.onClick(button, function () {
                    B.json({ loop_recorder: { beats: beats } });
                    B.send('getLoopRecorder');
                });
                choice.appendChild(button);
            })(BEAT_CHOICES[i]);
        }
        Tonk.onClick('play-button', function () {
            B.json({ transport: { playing: !state.playing } });
            B.send('getTransport');
            B.send('getMicrosecondsUntilNextBeat');
            B.send('getLoopRecorder');
        });
        Tonk.onClick('tempo-down', function (e) { setTempo(state.bpm - (e.shiftKey ? 10 : 1)); });
        Tonk.onClick('tempo-up', function (e) { setTempo(state.bpm + (e.shiftKey ? 10 : 1)); });
        var input = Tonk.byId('tempo-value');
        input.addEventListener('keydown', function (e) {
            if (e.keyCode === 13) {
                setTempo(parseFloat(input.value));
                input.blur();
            } else if (e.keyCode === 27) {
                input.value = String(state.bpm);
                input.blur();
            }
        }, false);
        input.addEventListener('change', function () { setTempo(parseFloat(input.value)); }, false);
        Tonk.byId('transport').addEventListener('mousewheel', function (e) {
            if (e.target !== input && e.target.parentNode.className !== 'tempo')
                return;
            e.preventDefault();
            setTempo(state.bpm + (e.wheelDelta > 0 ? 1 : -1));
        }, false);
        Tonk.onClick('metronome-toggle', function () {
            B.json({ metronome: { mute: !metronome.mute } });
            B.send('getMetronome');
        });
        Tonk.byId('metronome-preset').addEventListener('change', function () {
            B.json({ metronome: { preset: parseInt(this.value, 10), mute: false } });
            B.send('getMetronome');
        }, false);
        Tonk.byId('master-preset').addEventListener('change', function () {
            B.json({ master_bus: { preset: parseInt(this.value, 10) } });
            B.send('getMasterBus');
            Tonk.toast('Master: ' + this.options[this.selectedIndex].text);
        }, false);
        Tonk.onClick('record-button', function () { setRecording(!(recorder.record || state.sync_record)); });
        Tonk.onClick('clear-button', function () {
            B.json({ loop_recorder: { clear: true } });
            B.send('getLoopRecorder');
            Tonk.toast('Take cleared');
        });
        Tonk.onClick('commit-button', commitTake);
        var erase = Tonk.byId('erase-button');
        erase.addEventListener('mousedown', function (e) { e.preventDefault(); setErasing(true); }, false);
        erase.addEventListener('mouseup', function () { setErasing(false); }, false);
        erase.addEventListener('mouseleave', function () { setErasing(false); }, false);
        drawTransport();
        drawClicks();
        // A screen that shows the recorder's canvas draws it at its new size.
        Tonk.bus.on('screens-changed', redraw);
        window.addEventListener('resize', redraw, false);
    }

    return {
        setup: setup,
        refresh: function () {
            B.json({ loop_recorder: { initialize: true } });
            B.send('getTransport');
            B.send('getLoopRecorder');
            B.send('getMetronome');
            B.send('getMasterBus');
            B.send('getMicrosecondsUntilNextBeat');
        },
        setTempo: setTempo,
        tempoFixed: function () { return tempoFixed; },
        state: function () { return state; },
        recorder: function () { return recorder; },
        metronome: function () { return metronome; }
    };
})();
