// The native dialogs: `__NATIVE__.dialog` with ask, confirm, message, open and save, each the
// shell's built-in dialog operation of the same name. Added only to a page that already has
// `__NATIVE__`, and fixed there: assigning to the member leaves it as it is.
(function () {
  'use strict';

  var core = window.__NATIVE__ && window.__NATIVE__.core;
  if (!core || typeof core.addModule !== 'function') {
    return; // core.js did not make __NATIVE__ here
  }

  function options(value) {
    if (typeof value === 'string') {
      return { title: value };
    }
    return value && typeof value === 'object' ? Object.assign({}, value) : {};
  }

  core.addModule('dialog', function (invoke) {
    function messageDialog(operation) {
      return function (message, settings) {
        var args = options(settings);
        args.message = String(message);
        return invoke('dialog.' + operation, args);
      };
    }

    return Object.freeze({
      /// Yes or No; resolves with true for Yes.
      ask: messageDialog('ask'),
      /// OK or Cancel; resolves with true for OK.
      confirm: messageDialog('confirm'),
      /// A message with one button; resolves with null once it is closed.
      message: messageDialog('message'),
      /// A file or folder picker: { directory, multiple, filters: [{ name, extensions }],
      /// defaultPath, title }. Resolves with null when cancelled, else a path or a list of paths.
      open: function (settings) {
        return invoke('dialog.open', options(settings));
      },
      /// A save picker: { filters, defaultPath, title }. Resolves with null or the chosen path.
      save: function (settings) {
        return invoke('dialog.save', options(settings));
      },
    });
  });
})();
