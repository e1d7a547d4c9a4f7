// The link-opening page-side module: adds the non-writable __NATIVE__.shell and the click
// handler for links with target "_blank" when __NATIVE__ exists. Placeholder until the shell's
// bridge lands.
(function () {
  'use strict';
})();
