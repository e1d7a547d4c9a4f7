// The dialog page-side module: adds the non-writable __NATIVE__.dialog when __NATIVE__ exists.
// Placeholder until the shell's bridge lands.
(function () {
  'use strict';
})();
