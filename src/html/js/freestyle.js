// The freestyle recorder (takes without a click) and the tempo screen (tap along, snap, commit).
Tonk.Freestyle = (function () {
    var B = Tonk.Bridge;
    var recorder = { status: 'Suspended', loops: [] };
    var detector = { loops: [] };
    var active = false;
    var committed = false;
    var metronomeWasMuted = true;
    var taps = [];
    var fitted = null;
    var STATUS_TEXT = {
        Idle: 'Play something: the take starts with the first note.',
        Waiting: 'Listening to the room for a moment\u2026',
        Recording: 'Recording. Stop playing for a second to end the take.',
        Suspended: 'Paused.'
    };

    function playingTake() {
        for (var i = 0; i < recorder.loops.length; ++i)
            if (!recorder.loops[i].mute)
                return recorder.loops[i];
        return null;
    }

    function drawRecorder() {
        var status = typeof recorder.status === 'string' ? recorder.status : '';
        Tonk.setText('freestyle-status', status === 'Idle' ? 'Armed' : status);
        Tonk.setText('freestyle-hint', STATUS_TEXT[status] || '');
        Tonk.byId('freestyle-light').className = 'status-light ' + status.toLowerCase();
        var list = Tonk.byId('freestyle-take-list');
        Tonk.clear(list);
        var canvases = [];
        for (var i = 0; i < recorder.loops.length; ++i) {
            (function (take, index) {
                var row = Tonk.el('div', 'take-row' + (take.mute ? '' : ' selected'));
                row.setAttribute('data-take-id', String(take.id));
                var label = Tonk.el('div', 'loop-text');
                label.appendChild(Tonk.el('div', 'loop-name', index === 0 ? 'Latest take' : 'Take ' + (index + 1)));
                var notes = take.notes ? take.notes.length : 0;
                label.appendChild(Tonk.el('div', 'loop-detail muted', Tonk.formatSeconds(take.length_seconds) +
                    (notes ? ' \u00b7 ' + notes + ' notes' : '')));
                row.appendChild(label);
                var wave = Tonk.el('div', 'loop-wave');
                var canvas = document.createElement('canvas');
                canvas.className = 'loop-canvas';
                wave.appendChild(canvas);
                row.appendChild(wave);
                var listen = Tonk.el('button', 'toggle' + (take.mute ? '' : ' on'), take.mute ? 'Listen' : 'Playing');
                Tonk.onClick(listen, function () {
                    B.json({ freestyle_recorder: { playing_loop_id: take.mute ? take.id : -1 } });
                    B.send('getFreestyleRecorder');
                });
                row.appendChild(listen);
                list.appendChild(row);
                canvases.push({ canvas: canvas, take: take });
            })(recorder.loops[i], i);
        }
        for (var k = 0; k < canvases.length; ++k)
            drawTake(canvases[k].canvas, canvases[k].take);
        Tonk.toggleClass(Tonk.byId('freestyle-empty'), 'hidden', recorder.loops.length > 0);
        Tonk.byId('freestyle-fit').disabled = recorder.loops.length === 0;
    }

    function drawTake(canvas, take) {
        if (take.waveform)
            Tonk.drawWaveform(canvas, Tonk.parseWaveform(take.waveform), '#5fd4c4');
        else
            Tonk.drawNotes(canvas, take.notes, take.length_seconds, '#f2b25c');
    }

    function drawTempo() {
        var take = detector.loops && detector.loops.length ? detector.loops[0] : null;
        var canvas = Tonk.byId('tempo-take-canvas');
        if (take && canvas.offsetParent)
            drawTake(canvas, take);
        var bpm = tapBpm();
        Tonk.setText('tap-bpm', bpm ? bpm.toFixed(1) : '\u2013');
        Tonk.setText('tap-count', taps.length ? taps.length + (taps.length === 1 ? ' tap' : ' taps') : 'No taps yet');
        var text;
        if (fitted && take)
            text = 'Fits ' + take.num_beats + (take.num_beats === 1 ? ' beat' : ' beats') + ' \u00b7 ' +
                Tonk.formatSeconds(take.length_seconds) + ' at ' + fitted.toFixed(1) + ' BPM' +
                (Tonk.Transport.tempoFixed() ? ', the song\'s tempo' : '');
        else if (!take)
            text = 'No take to fit';
        else
            text = taps.length < 4 ? 'Tap at least four beats' : 'Keep tapping\u2026';
        Tonk.setText('tap-fit', text);
        Tonk.byId('tempo-commit').disabled = !(fitted && take);
    }

    function tapBpm() {
        if (taps.length < 2)
            return 0;
        var span = taps[taps.length - 1] - taps[0];
        return span > 0 ? 60000 * (taps.length - 1) / span : 0;
    }

    function tap() {
        var now = Tonk.now();
        if (taps.length && now - taps[taps.length - 1] > 2500)
            taps = [];
        taps.push(now);
        Tonk.toggleClass(Tonk.byId('tap-pad'), 'hit', true);
        window.setTimeout(function () { Tonk.toggleClass(Tonk.byId('tap-pad'), 'hit', false); }, 90);
        var bpm = tapBpm();
        var take = detector.loops && detector.loops.length ? detector.loops[0] : null;
        if (taps.length >= 4 && take) {
            var span = taps[taps.length - 1] - taps[0];
            // Every fit is made from the whole take as recorded, not from what the last fit left.
            var whole = typeof detector.take_seconds === 'number' ? detector.take_seconds : take.length_seconds;
            if (bpm < 30 || bpm > 200) {
                Tonk.toast('Tap between 30 and 200 BPM');
            } else if (span / 1000 > whole) {
                Tonk.toast('The taps run longer than the take');
            } else {
                B.json({ freestyle_tempo_detector: { bpm: bpm, first_to_last_tap_time: span } });
                // The tempo of the fit is the engine's: the song's, once it has recorded loops.
                fitted = null;
                B.send('getFreestyleTempoDetector');
                if (typeof detector.bpm === 'number')
                    fitted = detector.bpm;
            }
        }
        drawTempo();
    }

    function enter() {
        if (active)
            return;
        active = true;
        committed = false;
        metronomeWasMuted = Tonk.Transport.metronome().mute;
        B.json({ loop_recorder: { suspend: true }, metronome: { mute: true } });
        if (!Tonk.Transport.state().playing)
            B.json({ transport: { playing: true } });
        B.send('getTransport');
        B.send('getMetronome');
        B.send('getLoopRecorder');
    }

    function leave() {
        if (!active)
            return;
        active = false;
        B.json({ freestyle_recorder: { suspend: true } });
        if (!committed)
            B.json({ freestyle_tempo_detector: { suspend_and_restore_loop_state: true } });
        B.json({ loop_recorder: { initialize: true }, metronome: { mute: metronomeWasMuted } });
        B.send('getMetronome');
        B.send('getLoopRecorder');
        B.send('getTransport');
    }

    function afterHide() {
        // Leaving both screens (by the page or by the host's menu calls) ends freestyle mode.
        window.setTimeout(function () {
            if (!Tonk.Screens.isShown('freestyle-recorder') && !Tonk.Screens.isShown('freestyle-tempo')) {
                leave();
                if (Tonk.Screens.shownIds().join(' ').indexOf('idea-') < 0 && !Tonk.Screens.isShown('idea-setup'))
                    Tonk.Screens.show('idea-tonk');
            }
        }, 0);
    }

    function showRecorder() {
        enter();
        B.json({ freestyle_recorder: { initialize: true } });
        B.send('getFreestyleRecorder');
    }

    function fit() {
        if (!playingTake() && recorder.loops.length) {
            B.json({ freestyle_recorder: { playing_loop_id: recorder.loops[0].id } });
        }
        B.json({ freestyle_recorder: { do_tempo_detection: true } });
        taps = [];
        fitted = null;
        Tonk.Screens.show('freestyle-tempo');
        Tonk.Screens.hide('freestyle-recorder');
    }

    B.on('freestyle_recorder', function (r) {
        if (!r || typeof r !== 'object')
            return;
        if (r.loops instanceof Array)
            recorder.loops = r.loops;
        if (typeof r.status === 'string')
            recorder.status = r.status;
        drawRecorder();
    });

    B.on('freestyle_tempo_detector', function (d) {
        if (d && d.loops instanceof Array) {
            detector = d;
            drawTempo();
        }
    });

    function setup() {
        Tonk.bus.on('shown:freestyle-recorder', showRecorder);
        Tonk.bus.on('shown:freestyle-tempo', function () {
            enter();
            B.send('getFreestyleTempoDetector');
            drawTempo();
        });
        Tonk.bus.on('hidden:freestyle-recorder', afterHide);
        Tonk.bus.on('hidden:freestyle-tempo', afterHide);
        Tonk.onClick('freestyle-close', function () {
            Tonk.Screens.hide('freestyle-recorder');
            Tonk.Screens.show('idea-tonk');
        });
        Tonk.onClick('freestyle-fit', fit);
        Tonk.onClick('tap-pad', tap);
        Tonk.onClick('tap-reset', function () {
            taps = [];
            fitted = null;
            drawTempo();
        });
        Tonk.onClick('tempo-play', function () { B.json({ freestyle_tempo_detector: { play_loop: true } }); });
        Tonk.onClick('tempo-play-once', function () { B.json({ freestyle_tempo_detector: { play_loop_once: true } }); });
        Tonk.onClick('tempo-stop', function () { B.json({ freestyle_tempo_detector: { play_loop: false } }); });
        Tonk.onClick('tempo-cancel', function () {
            B.json({ freestyle_tempo_detector: { suspend_and_restore_loop_state: true } });
            Tonk.Screens.show('freestyle-recorder');
            Tonk.Screens.hide('freestyle-tempo');
        });
        Tonk.onClick('tempo-commit', function () {
            var before = Tonk.Ideas.loopCount();
            B.send('createLoopFromFreestyleTempoDetector');
            committed = Tonk.Ideas.countLoops() > before;
            if (!committed) {
                Tonk.toast('The take could not be added');
                return;
            }
            Tonk.Screens.hide('freestyle-tempo');
            Tonk.Screens.show('idea-tonk');
            var t = B.send('getTransport');
            var bpm = t && t.transport && typeof t.transport.bpm === 'number' ? t.transport.bpm : fitted;
            Tonk.toast('The take is a loop now, at ' + (bpm || 0).toFixed(1) + ' BPM');
        });
        document.addEventListener('keydown', function (e) {
            if (e.keyCode === 32 && Tonk.Screens.isShown('freestyle-tempo') && !Tonk.Screens.topOverlay()) {
                e.preventDefault();
                tap();
            }
        }, false);
        drawRecorder();
    }

    return {
        setup: setup,
        tap: tap,
        state: function () { return { recorder: recorder, detector: detector, active: active, fitted: fitted }; }
    };
})();
