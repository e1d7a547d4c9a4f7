// Link opening: `__NATIVE__.shell` with open and the process operations (of which the access
// rules allow open alone), and a click handler that sends links meant for a new window to the
// system's program through open. Added only to a page that already has `__NATIVE__`, and fixed
// there: assigning to the member leaves it as it is.
(function () {
  'use strict';

  var core = window.__NATIVE__ && window.__NATIVE__.core;
  if (!core || typeof core.addModule !== 'function') {
    return; // core.js did not make __NATIVE__ here
  }
  var open = null; // the member's open, for the click handler

  core.addModule('shell', function (invoke) {
    /// Opens a link (http, https, mailto or tel) with the program the system associates with it.
    open = function (path, openWith) {
      var args = { path: String(path) };
      if (openWith !== undefined) {
        args.with = String(openWith);
      }
      return invoke('shell.open', args);
    };

    function processCall(operation) {
      return function (program, args, settings) {
        return invoke('shell.' + operation, {
          program: program,
          args: args || [],
          options: settings || {},
        });
      };
    }

    return Object.freeze({
      open: open,
      execute: processCall('execute'),
      spawn: processCall('spawn'),
      kill: function (pid) {
        return invoke('shell.kill', { pid: pid });
      },
      stdinWrite: function (pid, buffer) {
        return invoke('shell.stdin_write', { pid: pid, buffer: buffer });
      },
    });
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
