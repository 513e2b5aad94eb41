// Ideas and the loops of the active idea.
Tonk.Ideas = (function () {
    var B = Tonk.Bridge;
    var collection = { active_idea_id: 0, ideas: [] };
    var playheads = [];
    // The engine reports an idea's loop mutes as they were last saved (at the last switch or added loop),
    // so the mutes set since then on the active idea are kept here until the next switch.
    var muteOverrides = { ideaId: 0, loops: {} };

    function activeIdea() {
        for (var i = 0; i < collection.ideas.length; ++i)
            if (collection.ideas[i].id === collection.active_idea_id)
                return collection.ideas[i];
        return null;
    }

    function refresh() {
        B.send('getIdeaCollection');
    }

    function loopCount() {
        var n = 0;
        for (var i = 0; i < collection.ideas.length; ++i)
            n += collection.ideas[i].loops ? collection.ideas[i].loops.length : 0;
        return n;
    }

    // Reads the engine's ideas anew; answers how many loops they hold.
    function countLoops() {
        refresh();
        return loopCount();
    }

    function ideaMessage(idea) {
        return { idea_collection: { ideas: [idea] } };
    }

    function setActive(id) {
        forgetMutes();
        B.json({ idea_collection: { active_idea_id: id } });
        refresh();
    }

    function rename(id, name) {
        B.json(ideaMessage({ id: id, name: name }));
        refresh();
    }

    function clone(id) {
        forgetMutes();
        var before = collection.ideas.length;
        var reply = B.send('cloneIdea:' + id);
        if (!reply)
            refresh();
        Tonk.toast(collection.ideas.length > before ? 'Idea cloned' : 'The idea could not be cloned');
        return reply;
    }

    function destroyIdea(id) {
        if (!B.json(ideaMessage({ id: id, _destroy: true })))
            refresh();
    }

    function forgetMutes() {
        muteOverrides = { ideaId: 0, loops: {} };
    }

    function setLoopMute(ideaId, loopId, mute) {
        B.json(ideaMessage({ id: ideaId, loops: [{ id: loopId, mute: mute }] }));
        if (muteOverrides.ideaId !== ideaId)
            muteOverrides = { ideaId: ideaId, loops: {} };
        muteOverrides.loops[loopId] = mute;
        refresh();
    }

    function destroyLoop(ideaId, loopId) {
        B.json(ideaMessage({ id: ideaId, loops: [{ id: loopId, _destroy: true }] }));
        refresh();
    }

    // The engine has no "new idea" command: a copy of the active idea without its loops is one.
    function newIdea() {
        forgetMutes();
        var source = activeIdea();
        if (!source) {
            Tonk.toast('Record a loop: it starts the first idea');
            return;
        }
        var reply = B.send('cloneIdea:' + source.id);
        var copyId = reply && reply.idea_collection ? reply.idea_collection.active_idea_id : 0;
        if (!copyId || copyId === source.id) {
            refresh();
            return;
        }
        var loops = [];
        for (var i = 0; i < source.loops.length; ++i)
            loops.push({ id: source.loops[i].id, _destroy: true });
        B.json(ideaMessage({ id: copyId, name: 'A New Idea', loops: loops }));
        refresh();
        Tonk.toast('New idea');
    }

    function drawTabs() {
        var tabs = Tonk.byId('idea-tabs');
        Tonk.clear(tabs);
        for (var i = 0; i < collection.ideas.length; ++i) {
            (function (idea, index) {
                var tab = Tonk.el('button', 'idea-tab' + (idea.id === collection.active_idea_id ? ' active' : ''));
                tab.setAttribute('data-idea-id', String(idea.id));
                tab.appendChild(Tonk.el('span', 'idea-number', index + 1));
                tab.appendChild(Tonk.el('span', 'idea-tab-name', idea.name));
                tab.appendChild(Tonk.el('span', 'idea-count', (idea.loops ? idea.loops.length : 0)));
                tab.title = idea.name;
                Tonk.onClick(tab, function () {
                    if (idea.id !== collection.active_idea_id)
                        setActive(idea.id);
                });
                tabs.appendChild(tab);
            })(collection.ideas[i], i);
        }
        if (collection.ideas.length === 0)
            tabs.appendChild(Tonk.el('span', 'muted idea-none', 'No ideas yet'));
        // Keep the active idea's tab in view when there are more tabs than room.
        var active = tabs.querySelector('.idea-tab.active');
        if (active) {
            if (active.offsetLeft < tabs.scrollLeft)
                tabs.scrollLeft = active.offsetLeft;
            else if (active.offsetLeft + active.offsetWidth > tabs.scrollLeft + tabs.clientWidth)
                tabs.scrollLeft = active.offsetLeft + active.offsetWidth - tabs.clientWidth;
        }
    }

    function loopRow(idea, loop, index) {
        var row = Tonk.el('div', 'loop-row' + (loop.mute ? ' muted-loop' : ''));
        row.setAttribute('data-loop-id', String(loop.id));
        var badge = Tonk.el('div', 'loop-badge', index + 1);
        row.appendChild(badge);
        var text = Tonk.el('div', 'loop-text');
        text.appendChild(Tonk.el('div', 'loop-name', loop.name));
        var notes = loop.notes && loop.notes.length ? loop.notes.length : 0;
        var detail = Tonk.formatSeconds(loop.length_seconds) + ' \u00b7 ' + loop.num_beats + ' beats' +
            (notes ? ' \u00b7 ' + notes + (notes === 1 ? ' note' : ' notes') : '');
        text.appendChild(Tonk.el('div', 'loop-detail muted', detail));
        row.appendChild(text);
        var wave = Tonk.el('div', 'loop-wave');
        var canvas = document.createElement('canvas');
        canvas.className = 'loop-canvas';
        canvas.setAttribute('data-kind', loop.waveform ? 'waveform' : (notes ? 'notes' : 'empty'));
        wave.appendChild(canvas);
        var head = Tonk.el('div', 'playhead');
        wave.appendChild(head);
        playheads.push({ node: head, length: loop.length_seconds, mute: loop.mute, shown: false, left: '' });
        row.appendChild(wave);
        var mute = Tonk.el('button', 'loop-mute toggle' + (loop.mute ? '' : ' on'), loop.mute ? 'Muted' : 'On');
        mute.title = loop.mute ? 'Unmute this loop' : 'Mute this loop';
        Tonk.onClick(mute, function () { setLoopMute(idea.id, loop.id, !loop.mute); });
        row.appendChild(mute);
        var remove = Tonk.el('button', 'loop-delete icon-button', '\u00d7');
        remove.title = 'Delete this loop';
        Tonk.onClick(remove, function () {
            Tonk.Dialogs.confirm('Delete this loop?', 'Loop ' + (index + 1) + ' leaves the idea "' + idea.name + '".',
                'Delete', function () { destroyLoop(idea.id, loop.id); });
        });
        row.appendChild(remove);
        return { row: row, canvas: canvas, loop: loop };
    }

    function drawLoops() {
        var list = Tonk.byId('loops');
        Tonk.clear(list);
        playheads = [];
        var idea = activeIdea();
        var nameInput = Tonk.byId('idea-name');
        nameInput.disabled = !idea;
        if (document.activeElement !== nameInput)
            nameInput.value = idea ? idea.name : '';
        var loops = idea && idea.loops ? idea.loops : [];
        var muted = 0;
        var drawn = [];
        for (var i = 0; i < loops.length; ++i) {
            if (loops[i].mute)
                ++muted;
            var made = loopRow(idea, loops[i], i);
            list.appendChild(made.row);
            drawn.push(made);
        }
        // Canvases take their size from the layout, so they are drawn once they are in the page.
        for (var k = 0; k < drawn.length; ++k) {
            var loop = drawn[k].loop;
            if (loop.waveform)
                Tonk.drawWaveform(drawn[k].canvas, Tonk.parseWaveform(loop.waveform), loop.mute ? '#4d5a66' : '#5fd4c4');
            else
                Tonk.drawNotes(drawn[k].canvas, loop.notes, loop.length_seconds, loop.mute ? '#5a5550' : '#f2b25c');
        }
        Tonk.setText('idea-summary', idea ? loops.length + (loops.length === 1 ? ' loop' : ' loops') +
            (muted ? ' \u00b7 ' + muted + ' muted' : '') : '');
        Tonk.toggleClass(Tonk.byId('loops-empty'), 'hidden', loops.length > 0);
        Tonk.toggleClass(list, 'hidden', loops.length === 0);
        Tonk.toggleClass(Tonk.byId('idea-head'), 'hidden', !idea);
        Tonk.setText('loops-empty-title', idea ? 'This idea has no loops yet' : 'No loops yet');
        Tonk.byId('idea-clone').disabled = !idea;
        Tonk.byId('idea-delete').disabled = !idea;
    }

    function draw() {
        drawTabs();
        drawLoops();
    }

    B.on('idea_collection', function (c) {
        if (!c || typeof c !== 'object')
            return;
        if (c.just_loaded) {
            Tonk.bus.emit('project-loaded');
            return;
        }
        if (!(c.ideas instanceof Array))
            return;
        if (muteOverrides.ideaId !== c.active_idea_id)
            forgetMutes();
        for (var i = 0; i < c.ideas.length; ++i) {
            var idea = c.ideas[i];
            if (idea.id !== muteOverrides.ideaId || !(idea.loops instanceof Array))
                continue;
            for (var k = 0; k < idea.loops.length; ++k)
                if (muteOverrides.loops.hasOwnProperty(idea.loops[k].id))
                    idea.loops[k].mute = muteOverrides.loops[idea.loops[k].id];
        }
        collection = { active_idea_id: c.active_idea_id, ideas: c.ideas };
        draw();
    });

    Tonk.bus.on('ideas-changed', refresh);
    // Each frame while playing: a playhead moves only when its place changed.
    Tonk.bus.on('tick', function (t) {
        for (var i = 0; i < playheads.length; ++i) {
            var p = playheads[i];
            var show = !!t.playing && p.length > 0;
            if (show !== p.shown) {
                p.node.style.display = show ? 'block' : 'none';
                p.shown = show;
            }
            if (!show)
                continue;
            var left = ((t.seconds % p.length) / p.length * 100).toFixed(1) + '%';
            if (left !== p.left) {
                p.node.style.left = left;
                p.left = left;
            }
        }
    });

    function setup() {
        var input = Tonk.byId('idea-name');
        function commitName() {
            var idea = activeIdea();
            if (idea && input.value !== idea.name)
                rename(idea.id, input.value);
        }
        input.addEventListener('keydown', function (e) {
            if (e.keyCode === 13)
                input.blur();
            else if (e.keyCode === 27) {
                var idea = activeIdea();
                input.value = idea ? idea.name : '';
                input.blur();
            }
        }, false);
        input.addEventListener('blur', commitName, false);
        Tonk.onClick('idea-new', newIdea);
        Tonk.onClick('idea-clone', function () {
            var idea = activeIdea();
            if (idea)
                clone(idea.id);
        });
        Tonk.onClick('idea-delete', function () {
            var idea = activeIdea();
            if (!idea)
                return;
            Tonk.Dialogs.confirm('Delete this idea?', '"' + idea.name + '" and its place in the song go. Loops that other ideas share stay there.',
                'Delete', function () { destroyIdea(idea.id); });
        });
        draw();
    }

    return {
        setup: setup,
        refresh: refresh,
        loopCount: loopCount,
        countLoops: countLoops,
        collection: function () { return collection; },
        activeIdea: activeIdea,
        setActive: setActive,
        rename: rename
    };
})();
