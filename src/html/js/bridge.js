// The page's one way to the engine: nativeTonk.handleMessage out, handleMsgFromQt4 in, dispatched by the
// top-level keys of each JSON text. Every screen registers for the keys it shows.
var Tonk = window.Tonk || {};
window.Tonk = Tonk;

Tonk.Bridge = (function () {
    var handlers = {};
    var received = 0;

    function native() {
        return window.nativeTonk || null;
    }

    function parse(text) {
        if (typeof text !== 'string' || text === '')
            return null;
        try {
            var value = JSON.parse(text);
            return (value && typeof value === 'object') ? value : null;
        } catch (e) {
            return null;
        }
    }

    function call(key, value, whole) {
        var list = handlers[key];
        if (!list)
            return;
        for (var i = 0; i < list.length; ++i) {
            try {
                list[i](value, whole);
            } catch (e) {
                // One screen's fault must not keep the message from the others.
                Tonk.Bridge.lastError = String(e && e.message ? e.message : e);
            }
        }
    }

    function dispatch(message) {
        if (!message)
            return;
        // The keyboard's own reply carries its fields without a wrapper.
        if (message.hasOwnProperty('enabled') && message.hasOwnProperty('drum_pad_mode') &&
            !message.hasOwnProperty('keyboard')) {
            call('keyboard_state', message, message);
            return;
        }
        for (var key in message) {
            if (message.hasOwnProperty(key))
                call(key, message[key], message);
        }
    }

    return {
        lastError: '',
        // Sends one API message; answers the parsed reply (null when empty). The reply also arrives
        // through handleMsgFromQt4 before this returns, and is dispatched there.
        send: function (message) {
            var n = native();
            if (!n)
                return null;
            return parse(String(n.handleMessage(message)));
        },
        json: function (object) {
            return this.send(JSON.stringify(object));
        },
        // Native calls other than handleMessage: render, save, share, firstRun, setGuiReady, openBrowser.
        nativeCall: function (name, arg) {
            var n = native();
            if (!n || typeof n[name] !== 'function')
                return null;
            return arguments.length > 1 ? n[name](arg) : n[name]();
        },
        available: function () {
            return native() !== null;
        },
        on: function (key, fn) {
            (handlers[key] = handlers[key] || []).push(fn);
        },
        receive: function (text) {
            ++received;
            dispatch(parse(text));
        },
        receivedCount: function () {
            return received;
        }
    };
})();

// Called by the host for every native-to-page message (and every reply).
window.handleMsgFromQt4 = function (text) {
    Tonk.Bridge.receive(text);
};
