// The core page-side module: creates __NATIVE__ in every page before the page's own scripts.
// Placeholder until the shell's bridge lands; the shell injects whatever this file holds.
(function () {
  'use strict';
})();
