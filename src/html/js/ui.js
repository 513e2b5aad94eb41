// Shared page helpers: DOM building (names only ever as text), screens and overlays, resource URLs,
// canvas drawing, and a small event bus between screens.
Tonk.el = function (tag, className, text) {
    var node = document.createElement(tag);
    if (className)
        node.className = className;
    if (text !== undefined && text !== null)
        node.textContent = String(text);
    return node;
};

Tonk.byId = function (id) {
    return document.getElementById(id);
};

Tonk.clear = function (node) {
    while (node.firstChild)
        node.removeChild(node.firstChild);
};

Tonk.setText = function (id, text) {
    var node = Tonk.byId(id);
    if (node)
        node.textContent = String(text);
};

Tonk.toggleClass = function (node, name, on) {
    if (!node)
        return;
    var names = node.className ? node.className.split(/\s+/) : [];
    var at = names.indexOf(name);
    if (on && at < 0)
        names.push(name);
    if (!on && at >= 0)
        names.splice(at, 1);
    node.className = names.join(' ');
};

Tonk.hasClass = function (node, name) {
    return !!node && (' ' + node.className + ' ').indexOf(' ' + name + ' ') >= 0;
};

Tonk.onClick = function (id, fn) {
    var node = typeof id === 'string' ? Tonk.byId(id) : id;
    if (node)
        node.addEventListener('click', function (event) {
            event.preventDefault();
            fn(event);
        }, false);
    return node;
};

Tonk.bus = (function () {
    var handlers = {};
    return {
        on: function (name, fn) {
            (handlers[name] = handlers[name] || []).push(fn);
        },
        emit: function (name, value) {
            var list = handlers[name] || [];
            for (var i = 0; i < list.length; ++i)
                list[i](value);
        }
    };
})();

// Full screens (one at a time in practice) and overlays on top of them.
Tonk.Screens = {
    show: function (id) {
        var node = Tonk.byId(id);
        if (!node)
            return;
        // One full screen at a time; overlays stack on top.
        if (Tonk.hasClass(node, 'screen')) {
            var others = document.querySelectorAll('.screen.shown');
            for (var i = 0; i < others.length; ++i)
                if (others[i] !== node)
                    Tonk.Screens.hide(others[i].id);
        }
        if (Tonk.hasClass(node, 'shown'))
            return;
        Tonk.toggleClass(node, 'shown', true);
        Tonk.bus.emit('shown:' + id);
        Tonk.Screens.refreshBody();
    },
    hide: function (id) {
        var node = Tonk.byId(id);
        if (!node || !Tonk.hasClass(node, 'shown'))
            return;
        Tonk.toggleClass(node, 'shown', false);
        Tonk.bus.emit('hidden:' + id);
        Tonk.Screens.refreshBody();
    },
    isShown: function (id) {
        return Tonk.hasClass(Tonk.byId(id), 'shown');
    },
    // Which screens and overlays are showing, for the host's tests and the key handling.
    shownIds: function () {
        var list = document.querySelectorAll('.screen.shown, .overlay.shown');
        var ids = [];
        for (var i = 0; i < list.length; ++i)
            ids.push(list[i].id);
        return ids;
    },
    topOverlay: function () {
        var list = document.querySelectorAll('.overlay.shown');
        var top = null, best = -1;
        for (var i = 0; i < list.length; ++i) {
            var z = parseInt(window.getComputedStyle(list[i]).zIndex, 10) || 0;
            if (z >= best) {
                best = z;
                top = list[i];
            }
        }
        return top;
    },
    refreshBody: function () {
        Tonk.toggleClass(document.body, 'overlay-open', document.querySelectorAll('.overlay.shown').length > 0);
        // Canvases that are drawn on change only draw again when their screen comes back.
        Tonk.bus.emit('screens-changed');
    }
};

// The engine names pictures as "../.." + the resource folder + the file, and the resource folder is
// absolute here, so the relative form would point below the page's own folder. An absolute path becomes
// a file URL; anything else stays relative to the page.
Tonk.resourceUrl = function (path) {
    if (typeof path !== 'string' || path === '')
        return '';
    var rest = path;
    if (rest.indexOf('../..') === 0)
        rest = rest.substring(5);
    var windowsDrive = /^\/*[A-Za-z]:[\/\\]/.test(rest);
    if (rest.charAt(0) !== '/' && !windowsDrive)
        return path;
    rest = rest.replace(/\\/g, '/').replace(/\/{2,}/g, '/').replace(/^\//, '');
    var parts = rest.split('/');
    for (var i = 0; i < parts.length; ++i) {
        if (!(i === 0 && windowsDrive))
            parts[i] = encodeURIComponent(parts[i]);
    }
    return 'file:///' + parts.join('/');
};

// A picture that falls back to a lettered tile when the file is missing.
Tonk.picture = function (path, fallbackText, className) {
    var box = Tonk.el('div', 'picture ' + (className || ''));
    var letter = Tonk.el('span', 'picture-letter', (fallbackText || '?').charAt(0).toUpperCase());
    box.appendChild(letter);
    var url = Tonk.resourceUrl(path);
    if (url) {
        var img = document.createElement('img');
        img.alt = '';
        img.addEventListener('load', function () {
            Tonk.toggleClass(box, 'loaded', true);
        }, false);
        img.addEventListener('error', function () {
            // Second chance: the path as the engine gave it, relative to the page.
            if (img.getAttribute('data-tried') !== '1' && url !== path) {
                img.setAttribute('data-tried', '1');
                img.src = path;
            } else {
                img.style.display = 'none';
            }
        }, false);
        img.src = url;
        box.appendChild(img);
    }
    return box;
};

Tonk.formatSeconds = function (seconds) {
    if (typeof seconds !== 'number' || !isFinite(seconds))
        return '–';
    if (seconds < 60)
        return seconds.toFixed(1) + ' s';
    var m = Math.floor(seconds / 60);
    var s = Math.round(seconds - m * 60);
    return m + ':' + (s < 10 ? '0' : '') + s;
};

// The engine's waveform text: one number per segment, written with at least two digits.
Tonk.parseWaveform = function (text) {
    var values = [];
    if (typeof text !== 'string')
        return values;
    for (var i = 0; i + 1 < text.length; i += 2) {
        var v = parseInt(text.substring(i, i + 2), 10);
        values.push(isFinite(v) ? v : 0);
    }
    return values;
};

Tonk.prepareCanvas = function (canvas) {
    var width = canvas.clientWidth || canvas.width;
    var height = canvas.clientHeight || canvas.height;
    if (canvas.width !== width)
        canvas.width = width;
    if (canvas.height !== height)
        canvas.height = height;
    var ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, width, height);
    return ctx;
};

Tonk.drawWaveform = function (canvas, values, colour) {
    var ctx = Tonk.prepareCanvas(canvas);
    var w = canvas.width, h = canvas.height, mid = h / 2;
    var peak = 8;
    for (var i = 0; i < values.length; ++i)
        peak = Math.max(peak, values[i]);
    ctx.fillStyle = colour || '#5fd4c4';
    if (values.length === 0) {
        ctx.fillRect(0, mid, w, 1);
        return;
    }
    var step = w / values.length;
    for (var k = 0; k < values.length; ++k) {
        var a = Math.max(1, (values[k] / peak) * (h / 2 - 2));
        ctx.fillRect(Math.floor(k * step), mid - a, Math.max(1, Math.ceil(step) - (step > 3 ? 1 : 0)), 2 * a);
    }
};

// Notes of a loop as a small piano roll: times and lengths in microseconds.
Tonk.drawNotes = function (canvas, notes, lengthSeconds, colour) {
    var ctx = Tonk.prepareCanvas(canvas);
    var w = canvas.width, h = canvas.height;
    if (!notes || notes.length === 0)
        return;
    var low = 127, high = 0;
    for (var i = 0; i < notes.length; ++i) {
        low = Math.min(low, notes[i].note);
        high = Math.max(high, notes[i].note);
    }
    low -= 2;
    high += 2;
    var span = Math.max(1, high - low);
    var total = Math.max(1, (lengthSeconds || 1) * 1e6);
    var row = Math.max(2, Math.min(8, h / span));
    ctx.fillStyle = colour || '#f2b25c';
    for (var k = 0; k < notes.length; ++k) {
        var n = notes[k];
        var x = (n.time / total) * w;
        var len = Math.max(3, (n.length / total) * w);
        var y = h - ((n.note - low) / span) * h - row / 2;
        ctx.fillRect(Math.floor(x), Math.floor(y), Math.ceil(len), Math.ceil(row) - 1);
    }
};

Tonk.now = function () {
    return new Date().getTime();
};
