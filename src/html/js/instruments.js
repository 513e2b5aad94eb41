// The current instrument, the instrument picker (series, tags, logos) and the audio-input level meter.
Tonk.Instruments = (function () {
    var B = Tonk.Bridge;
    var current = null;
    var loading = false;
    var catalogue = { series: [], tags: [], instruments: [], series_filter: '', tag_filter: '' };
    var meter = { value: 0, peak: 0, at: 0, readings: 0 };
    var INPUT_TYPE = 2;
    // Series name to the logo of the group folder its instruments lie in, learnt from their logo paths.
    var groupLogos = {};
    var probing = false;
    var TYPE_NAMES = { 0: 'Sampled', 1: 'Modal synth', 2: 'Audio input', 3: 'SoundFont' };

    function drawCurrent() {
        var slot = Tonk.byId('instrument-logo');
        Tonk.clear(slot);
        if (current) {
            slot.appendChild(Tonk.picture(current.logo, current.name, 'logo'));
            Tonk.setText('instrument-name', current.name);
            Tonk.setText('instrument-series', current.series + (TYPE_NAMES.hasOwnProperty(current.instrument_type)
                ? ' \u00b7 ' + TYPE_NAMES[current.instrument_type] : ''));
            Tonk.setText('instrument-description', current.description || '');
        }
        var pill = Tonk.byId('instrument-state');
        pill.textContent = loading ? 'Loading\u2026' : 'Ready';
        pill.className = 'state-pill ' + (loading ? 'loading' : 'ready');
        Tonk.toggleClass(Tonk.byId('instrument-card'), 'is-loading', loading);
        var isInput = isInputCurrent();
        Tonk.toggleClass(Tonk.byId('input-meter-row'), 'hidden', !isInput);
        if (isInput)
            startMeter();
        markSelected();
    }

    function isInputCurrent() {
        return !!current && current.instrument_type === INPUT_TYPE;
    }

    // The meter moves twenty times a second while an audio input is the instrument (its level comes
    // about as often), and nothing runs otherwise.
    var METER_MS = 50;
    var metering = false;

    function meterFrame() {
        if (!isInputCurrent()) {
            metering = false;
            return;
        }
        drawMeter();
        window.setTimeout(meterFrame, METER_MS);
    }

    function startMeter() {
        if (metering)
            return;
        metering = true;
        window.setTimeout(meterFrame, 0);
    }

    function markSelected() {
        var cards = Tonk.byId('instrument-grid').childNodes;
        for (var i = 0; i < cards.length; ++i) {
            var id = Number(cards[i].getAttribute('data-instrument-id'));
            Tonk.toggleClass(cards[i], 'selected', !!current && id === current.id);
            Tonk.toggleClass(cards[i], 'loading', loading && !!current && id === pendingId);
        }
    }

    var pendingId = -1;

    function load(instrument) {
        pendingId = instrument.id;
        B.send('loadInstrument:' + instrument.id);
        B.send('getInstrument');
        Tonk.toast('Instrument: ' + instrument.name);
    }

    function filter(kind, value) {
        var message = { instrument_collection: {} };
        message.instrument_collection[kind] = value;
        B.json(message);
    }

    function navButton(text, selected, onClick) {
        var button = Tonk.el('button', 'nav-item' + (selected ? ' selected' : ''), text);
        Tonk.onClick(button, onClick);
        return button;
    }

    // An instrument's logo lies in its folder, and that folder in its group's, which has a logo too.
    function groupLogoOf(logo) {
        if (typeof logo !== 'string')
            return '';
        var parts = logo.replace(/\/+$/, '').split('/');
        if (parts.length < 4)
            return '';
        return parts.slice(0, parts.length - 2).join('/') + '/logo.png';
    }

    function learnGroups(instruments) {
        for (var i = 0; i < instruments.length; ++i) {
            var series = instruments[i].series;
            if (typeof series === 'string' && !groupLogos.hasOwnProperty(series)) {
                var logo = groupLogoOf(instruments[i].logo);
                if (logo)
                    groupLogos[series] = logo;
            }
        }
    }

    function instrumentCard(instrument) {
        var card = Tonk.el('div', 'instrument-card');
        card.setAttribute('data-instrument-id', String(instrument.id));
        card.appendChild(Tonk.picture(instrument.logo, instrument.name, 'card-logo'));
        var text = Tonk.el('div', 'card-text');
        text.appendChild(Tonk.el('div', 'card-name', instrument.name));
        text.appendChild(Tonk.el('div', 'card-description muted', instrument.description ||
            (TYPE_NAMES[instrument.instrument_type] || '')));
        card.appendChild(text);
        card.addEventListener('click', function () { load(instrument); }, false);
        card.addEventListener('dblclick', function () { Tonk.Screens.hide('instrument-picker'); }, false);
        return card;
    }

    function groupHeading(series) {
        var head = Tonk.el('div', 'group-heading');
        head.appendChild(Tonk.picture(groupLogos[series] || '', series, 'group-logo'));
        head.appendChild(Tonk.el('span', '', series));
        return head;
    }

    function drawCatalogue() {
        var seriesList = Tonk.byId('series-list');
        Tonk.clear(seriesList);
        for (var i = 0; i < catalogue.series.length; ++i) {
            (function (name) {
                var item = navButton('', catalogue.series_filter === name, function () {
                    filter('series_filter', name);
                });
                item.appendChild(Tonk.picture(groupLogos[name] || '', name, 'nav-logo'));
                item.appendChild(Tonk.el('span', 'nav-text', name));
                seriesList.appendChild(item);
            })(catalogue.series[i]);
        }
        var tagList = Tonk.byId('tag-list');
        Tonk.clear(tagList);
        for (var t = 0; t < catalogue.tags.length; ++t) {
            (function (name) {
                var chip = navButton(name, catalogue.tag_filter === name, function () {
                    filter('tag_filter', name);
                });
                chip.className += ' chip';
                tagList.appendChild(chip);
            })(catalogue.tags[t]);
        }
        var heading = catalogue.series_filter ? catalogue.series_filter
            : catalogue.tag_filter ? 'Tagged \u201c' + catalogue.tag_filter + '\u201d' : 'Choose a series or a tag';
        Tonk.setText('picker-heading', heading);
        var grid = Tonk.byId('instrument-grid');
        Tonk.clear(grid);
        // A tag spans groups: its instruments come under their group's heading.
        var lastSeries = null;
        for (var k = 0; k < catalogue.instruments.length; ++k) {
            var instrument = catalogue.instruments[k];
            if (catalogue.tag_filter && instrument.series !== lastSeries) {
                lastSeries = instrument.series;
                grid.appendChild(groupHeading(instrument.series));
            }
            grid.appendChild(instrumentCard(instrument));
        }
        if (catalogue.instruments.length === 0 && (catalogue.series_filter || catalogue.tag_filter))
            grid.appendChild(Tonk.el('div', 'muted empty-grid', catalogue.series_filter === 'Audio Input Devices'
                ? 'No audio inputs: choose a recording device in the preferences.' : 'Nothing here.'));
        markSelected();
    }

    function drawMeter() {
        var canvas = Tonk.byId('input-meter');
        if (!canvas.offsetParent)
            return;
        var ctx = Tonk.prepareCanvas(canvas);
        var w = canvas.width, h = canvas.height;
        var now = Tonk.now();
        var decay = Math.max(0, 1 - (now - meter.at) / 1500);
        var level = function (v) {
            // -60 dB .. 0 dB across the bar.
            var db = 20 * Math.log(Math.max(v, 1e-6)) / Math.LN10;
            return Math.max(0, Math.min(1, (db + 60) / 60));
        };
        ctx.fillStyle = 'rgba(255,255,255,0.08)';
        ctx.fillRect(0, 0, w, h);
        var f = level(meter.value) * (0.4 + 0.6 * decay);
        ctx.fillStyle = f > 0.9 ? '#ff5a5f' : f > 0.7 ? '#f2b25c' : '#5fd4c4';
        ctx.fillRect(0, 0, f * w, h);
        ctx.fillStyle = '#ffffff';
        ctx.fillRect(Math.min(w - 2, level(meter.peak) * w), 0, 2, h);
        meter.peak = Math.max(meter.value, meter.peak * 0.985);
    }

    B.on('instrument', function (i) {
        if (!i || typeof i !== 'object')
            return;
        if (i.hasOwnProperty('loading')) {
            loading = i.loading === 1 || i.loading === true;
            if (!loading)
                B.send('getInstrument');
            drawCurrent();
            return;
        }
        if (typeof i.id === 'number') {
            current = i;
            drawCurrent();
            Tonk.bus.emit('instrument', current);
        }
    });

    B.on('instrument_collection', function (c) {
        if (!c || typeof c !== 'object' || !(c.series instanceof Array))
            return;
        learnGroups(c.instruments instanceof Array ? c.instruments : []);
        if (probing)
            return;
        catalogue = {
            series: c.series, tags: c.tags instanceof Array ? c.tags : [],
            instruments: c.instruments instanceof Array ? c.instruments : [],
            series_filter: c.series_filter || '', tag_filter: c.tag_filter || ''
        };
        drawCatalogue();
    });

    B.on('input_vu_meter', function (m) {
        if (m && typeof m.value === 'number' && isFinite(m.value)) {
            meter.value = m.value;
            meter.at = Tonk.now();
            meter.readings += 1;
        }
    });

    // The group logos come from the instruments' paths: each series is listed once to learn them.
    function probeGroups(c) {
        probing = true;
        try {
            for (var i = 0; i < c.series.length; ++i)
                if (!groupLogos.hasOwnProperty(c.series[i]))
                    filter('series_filter', c.series[i]);
        } finally {
            probing = false;
        }
        if (c.tag_filter)
            filter('tag_filter', c.tag_filter);
        else if (c.series_filter)
            filter('series_filter', c.series_filter);
    }

    function openPicker() {
        var reply = B.send('getInstrumentCollection');
        var c = reply && reply.instrument_collection;
        if (c && c.series instanceof Array)
            probeGroups(c);
        // Nothing chosen yet: open on the current instrument's series.
        if (c && !c.series_filter && !c.tag_filter) {
            var series = current && current.series ? current.series : (c.series && c.series[0]);
            if (series)
                filter('series_filter', series);
        }
    }

    function setup() {
        Tonk.onClick('change-instrument', function () { Tonk.Screens.show('instrument-picker'); });
        Tonk.bus.on('shown:instrument-picker', openPicker);
        drawCurrent();
    }

    return {
        setup: setup,
        refresh: function () {
            B.send('getInstrument');
            B.send('getInstrumentCollection');
        },
        current: function () { return current; },
        isLoading: function () { return loading; },
        meterReadings: function () { return meter.readings; },
        load: load
    };
})();
