'use strict';
// Runs last: every view is in the table by now. Binds the frame and each
// view's handlers, shows this window's root, then initialize subscribes to
// the back end's events and takes the first Library.

function start() {
  bindFrame();
  eachView('bind');
  if (overlayMode) {
    document.documentElement.classList.add('overlay-mode');
    byId('overlay').hidden = false;
  } else {
    byId('desktop').hidden = false;
  }
  initialize();
}

start();
