// Link opening: `__NATIVE__.shell` with open and the process operations (of which the access
// rules allow open alone), and a click handler that sends links meant for a new window to the
// system's program through open. Added only to a page that already has `__NATIVE__`, and fixed
// there: assigning to the member leaves it as it is.
(function () {
  'use strict';

  var native = window.__NATIVE__;
  if (!native || typeof native !== 'object' || !native.core) {
    return;
  }
  var invoke = native.core.invoke;

  /// Opens a link (http, https, mailto or tel) with the program the system associates with it.
  function open(path, openWith) {
    var args = { path: String(path) };
    if (openWith !== undefined) {
      args.with = String(openWith);
    }
    return invoke('shell.open', args);
  }

  var shell = Object.freeze({
    open: open,
    execute: function (program, args, settings) {
      return invoke('shell.execute', { program: program, args: args || [], options: settings || {} });
    },
    spawn: function (program, args, settings) {
      return invoke('shell.spawn', { program: program, args: args || [], options: settings || {} });
    },
    kill: function (pid) {
      return invoke('shell.kill', { pid: pid });
    },
    stdinWrite: function (pid, buffer) {
      return invoke('shell.stdin_write', { pid: pid, buffer: buffer });
    },
  });

  Object.defineProperty(native, 'shell', {
    value: shell,
    enumerable: true,
    writable: false,
    configurable: false,
  });

  var opensOutside = /^(https?:\/\/|mailto:|tel:)/;

  function linkOf(element) {
    for (var node = element; node; node = node.parentElement) {
      if (node.nodeName && node.nodeName.toUpperCase() === 'A') {
        return node;
      }
    }
    return null;
  }

  function onClick(event) {
    var link = linkOf(event.target instanceof Element ? event.target : null);
    if (!link) {
      return;
    }
    var href = typeof link.href === 'string' ? link.href : link.getAttribute('href') || '';
    if (href !== '' && opensOutside.test(href) && link.getAttribute('target') === '_blank') {
      open(href).catch(function () {});
      event.preventDefault();
    }
  }

  function attach() {
    (document.body || document.documentElement).addEventListener('click', onClick);
  }

  if (document.readyState === 'interactive' || document.readyState === 'complete') {
    attach();
  } else {
    window.addEventListener('DOMContentLoaded', attach);
  }
})();
