// The page-side object of the Thudwick shell. It runs in every page before the page's own
// scripts and makes the global `__NATIVE__`: `core.invoke` sends a named call to the native
// side and settles with its JSON reply or its error text; `event` listens to and emits events;
// app, image, menu, path, tray, webview and window are the shell's built-in facilities, each
// operation a named call "facility.operation" that the native side checks first.
//
// The transport is the page's web channel; calls made before it is up wait in order and go
// out as soon as it connects.
(function () {
  'use strict';

  if (Object.prototype.hasOwnProperty.call(window, '__NATIVE__')) {
    return;
  }

  // The web channel class, handed over by the shell for this script alone.
  var Channel = window.__THUDWICK_CHANNEL__;
  try {
    delete window.__THUDWICK_CHANNEL__;
  } catch (ignored) {
    // A page that froze the global object keeps the name; nothing depends on it.
  }

  var bridge = null;
  var unavailable = null; // why no call can reach the native side, once that is known
  var waiting = []; // calls made before the channel is up, in order
  var pending = new Map(); // call id -> { resolve, reject }
  var nextCallId = 1;

  var listeners = new Map(); // event name -> Map(listener id -> handler)
  var nextListenerId = 1;

  function parseJson(text) {
    if (text === '' || text === undefined || text === null) {
      return null;
    }
    try {
      return JSON.parse(text);
    } catch (notJson) {
      return text;
    }
  }

  function settle(id, ok, json) {
    var call = pending.get(id);
    if (!call) {
      return;
    }
    pending.delete(id);
    if (ok) {
      call.resolve(parseJson(json));
    } else {
      call.reject(parseJson(json));
    }
  }

  function send(call) {
    try {
      bridge.invoke(call.id, call.name, call.args);
    } catch (error) {
      settle(call.id, false, JSON.stringify('the call could not be sent: ' + String(error)));
    }
  }

  function giveUp(reason) {
    unavailable = reason;
    var stranded = waiting;
    waiting = [];
    stranded.forEach(function (call) {
      settle(call.id, false, JSON.stringify(reason));
    });
  }

  function reportLater(error) {
    // A listener's exception surfaces as an uncaught error without stopping the others.
    setTimeout(function () {
      throw error;
    }, 0);
  }

  function dispatch(name, payloadJson) {
    var handlers = listeners.get(name);
    if (!handlers) {
      return;
    }
    Array.from(handlers.entries()).forEach(function (entry) {
      try {
        // Each listener gets its own copy: one cannot change what the next one sees.
        entry[1]({ event: name, id: entry[0], payload: parseJson(payloadJson) });
      } catch (error) {
        reportLater(error);
      }
    });
  }

  var readyResolve;
  var ready = new Promise(function (resolve) {
    readyResolve = resolve;
  });

  function connect() {
    var transport = window.qt && window.qt.webChannelTransport;
    if (typeof Channel !== 'function' || !transport) {
      giveUp('the native side is not reachable from this page');
      readyResolve(false);
      return;
    }
    // eslint-disable-next-line no-new
    new Channel(transport, function (channel) {
      bridge = channel.objects.thudwick || null;
      if (!bridge) {
        giveUp('the native side offers no bridge to this page');
        readyResolve(false);
        return;
      }
      bridge.settled.connect(settle);
      bridge.emitted.connect(dispatch);
      var queued = waiting;
      waiting = [];
      queued.forEach(send);
      readyResolve(true);
    });
  }

  /// Calls a command of the program (by its name) or a built-in operation
  /// ("facility.operation") with an object of arguments.
  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      if (typeof name !== 'string' || name === '') {
        reject('a call needs a name');
        return;
      }
      var text;
      try {
        text = args === undefined || args === null ? '{}' : JSON.stringify(args);
      } catch (error) {
        reject('the arguments of ' + name + ' cannot be sent: ' + String(error));
        return;
      }
      if (text === undefined) {
        reject('the arguments of ' + name + ' cannot be sent');
        return;
      }
      if (unavailable) {
        reject(unavailable);
        return;
      }
      var call = { id: nextCallId++, name: name, args: text };
      pending.set(call.id, { resolve: resolve, reject: reject });
      if (bridge) {
        send(call);
      } else {
        waiting.push(call);
      }
    });
  }

  function removeListener(name, id) {
    var handlers = listeners.get(name);
    if (!handlers || !handlers.delete(id)) {
      return false;
    }
    if (handlers.size === 0) {
      listeners.delete(name);
    }
    return true;
  }

  /// Calls `handler` with { event, id, payload } each time the native side or a page emits
  /// `name`. Resolves with a function that removes the listener again.
  function listen(name, handler) {
    if (typeof name !== 'string' || typeof handler !== 'function') {
      return Promise.reject('listen needs an event name and a handler');
    }
    var id = nextListenerId++;
    if (!listeners.has(name)) {
      listeners.set(name, new Map());
    }
    listeners.get(name).set(id, handler);
    return invoke('event.listen', { event: name }).then(
      function () {
        return function () {
          return unlisten(name, id);
        };
      },
      function (error) {
        removeListener(name, id);
        throw error;
      }
    );
  }

  function unlisten(name, id) {
    if (!removeListener(name, id)) {
      return Promise.resolve();
    }
    return invoke('event.unlisten', { event: name }).then(function () {});
  }

  function once(name, handler) {
    var stop = null;
    var done = false;
    return listen(name, function (event) {
      if (done) {
        return;
      }
      done = true;
      if (stop) {
        stop();
      }
      handler(event);
    }).then(function (unlistenFn) {
      stop = unlistenFn;
      if (done) {
        unlistenFn();
      }
      return unlistenFn;
    });
  }

  function emit(name, payload) {
    return invoke('event.emit', { event: name, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, name, payload) {
    return invoke('event.emit_to', {
      target: target,
      event: name,
      payload: payload === undefined ? null : payload,
    });
  }

  function camelCase(operation) {
    return operation.replace(/_([a-z])/g, function (match, letter) {
      return letter.toUpperCase();
    });
  }

  /// One member per facility: each operation takes an object of arguments and resolves with
  /// the operation's JSON answer.
  function facility(name, operations) {
    var member = {};
    operations.forEach(function (operation) {
      member[camelCase(operation)] = function (args) {
        return invoke(name + '.' + operation, args);
      };
    });
    return Object.freeze(member);
  }

  /// For the modules loaded after this one: adds `__NATIVE__[name]` as the member that
  /// `build(invoke)` gives, fixed there (assigning to it leaves it as it is). The modules get
  /// this script's own invoke, so that a later change of `core` does not redirect them.
  function addModule(name, build) {
    Object.defineProperty(native, name, {
      value: build(invoke),
      enumerable: true,
      writable: false,
      configurable: false,
    });
  }

  var core = {
    invoke: invoke,
    /// Resolves with true once calls reach the native side, false when they never will.
    ready: ready,
  };
  // Not enumerable: the page sees core with its two members, as before the modules came.
  Object.defineProperty(core, 'addModule', { value: addModule });

  var native = {
    core: Object.freeze(core),
    event: Object.freeze({
      listen: listen,
      unlisten: unlisten,
      once: once,
      emit: emit,
      emitTo: emitTo,
    }),
    app: facility('app', [
      'bundle_type',
      'default_window_icon',
      'host_version',
      'identifier',
      'name',
      'register_listener',
      'remove_listener',
      'set_app_theme',
      'version',
    ]),
    image: facility('image', ['from_bytes', 'from_path', 'new', 'rgba', 'size']),
    menu: facility('menu', [
      'append',
      'create_default',
      'get',
      'insert',
      'is_checked',
      'is_enabled',
      'items',
      'new',
      'popup',
      'prepend',
      'remove',
      'remove_at',
      'set_accelerator',
      'set_as_app_menu',
      'set_as_window_menu',
      'set_checked',
      'set_enabled',
      'set_icon',
      'set_text',
      'text',
    ]),
    path: facility('path', [
      'basename',
      'dirname',
      'extname',
      'is_absolute',
      'join',
      'normalize',
      'resolve',
      'resolve_directory',
    ]),
    tray: facility('tray', [
      'get_by_id',
      'new',
      'remove_by_id',
      'set_icon',
      'set_menu',
      'set_show_menu_on_left_click',
      'set_title',
      'set_tooltip',
      'set_visible',
    ]),
    webview: facility('webview', [
      'create_webview',
      'get_all_webviews',
      'internal_toggle_devtools',
      'webview_position',
      'webview_size',
    ]),
    window: facility('window', [
      'available_monitors',
      'center',
      'close',
      'create',
      'current_monitor',
      'cursor_position',
      'destroy',
      'get_all_windows',
      'hide',
      'inner_position',
      'inner_size',
      'internal_toggle_maximize',
      'is_always_on_top',
      'is_closable',
      'is_decorated',
      'is_enabled',
      'is_focused',
      'is_fullscreen',
      'is_maximizable',
      'is_maximized',
      'is_minimizable',
      'is_minimized',
      'is_resizable',
      'is_visible',
      'maximize',
      'minimize',
      'monitor_from_point',
      'outer_position',
      'outer_size',
      'primary_monitor',
      'scale_factor',
      'set_always_on_top',
      'set_focus',
      'set_size',
      'set_title',
      'show',
      'start_dragging',
      'theme',
      'title',
      'unminimize',
    ]),
  };

  Object.defineProperty(window, '__NATIVE__', {
    value: native,
    enumerable: false,
    writable: true,
    configurable: true,
  });

  connect();
})();
