// What the player does on the page, handed to the game as its own keys and wheel
// (platform_web.cpp's vandrel_page_key, vandrel_page_escape, vandrel_page_wheel):
// - the keyboard: only the game's keys are taken from the browser (see vandrelGameKey);
//   Escape closes what the game shows, and asks before it ends the game (vandrel_pre.js);
// - touch: a tap beside the player steps one cell that way and a finger held there walks on,
//   a tap on the next cell acts on it, a swipe over the reports' panel scrolls it and a tap
//   on its X closes it; the buttons give the modes, the reports, the keys (F1), fullscreen;
// - the wheel scrolls the reports;
// - on a touch screen the canvas fills its room on the page, at a size where the game's text
//   can be read (the game draws the world for the new size).

// ---- keys ----

var vandrelHeld = new Set(); // codes the page holds down in the game

// Called straight, not through ccall: a ccall made while the game waits for its next frame
// would keep the runtime alive past the game's end, and the page would never hear of it.
function vandrelPageKey(code, down, repeat) {
  if (down) vandrelHeld.add(code);
  else vandrelHeld.delete(code);
  if (vandrelEnded || !Module['calledRun'] || !Module['_vandrel_page_key']) return;
  var stack = stackSave();
  Module['_vandrel_page_key'](allocateUTF8OnStack(code), down ? 1 : 0, repeat ? 1 : 0);
  stackRestore(stack);
}

// One press and release in the same frame: a single step, a single act.
function vandrelPageTap(code) {
  vandrelPageKey(code, true, false);
  vandrelPageKey(code, false, false);
}

// Whatever the page holds goes up: the keyboard's own key-ups may never come (the window lost
// the focus, or Cmd held on a Mac keyboard swallows them).
function vandrelReleaseAll() {
  Array.from(vandrelHeld).forEach(function (code) { vandrelPageKey(code, false, false); });
  vandrelTouches.forEach(function (touch) { clearTimeout(touch.timer); });
  vandrelTouches.clear();
}

function vandrelPageEscape() {
  if (!Module['calledRun'] || vandrelEnded || !Module['_vandrel_page_escape']) return false;
  return Module['_vandrel_page_escape']() !== 0;
}

function vandrelPageWheel(notches) {
  if (!Module['calledRun'] || vandrelEnded || !Module['_vandrel_page_wheel'] || !notches) return;
  Module['_vandrel_page_wheel'](notches);
}

// The game's keys: their default (scrolling, the browser's F11) is prevented. With Ctrl, Meta
// (Cmd on a Mac keyboard) or Alt held a key is the browser's (reload, find, bookmarks, the
// address bar), except Alt+Enter; Tab, F5 and every other key are the browser's too.
var vandrelGameCodes = ['KeyW', 'KeyA', 'KeyS', 'KeyD', 'Digit1', 'Digit2', 'Digit3', 'Space', 'ArrowUp',
                        'ArrowDown', 'ArrowLeft', 'ArrowRight', 'F1', 'PageUp', 'PageDown', 'F11'];
function vandrelGameKey(event) {
  if (event.ctrlKey || event.metaKey) return false;
  if (event.altKey) return event.code === 'Enter' || event.code === 'NumpadEnter';
  return vandrelGameCodes.indexOf(event.code) >= 0;
}

window.addEventListener('keydown', function (event) {
  // The files' dialog (vandrel_files.js) takes no game key: its buttons are the browser's to
  // press, and Escape closes it.
  if (vandrelFilesOpen()) return;
  if (vandrelQuestionOpen()) {
    // The dialog's: Y ends, N plays on (Escape too, as the dialog's cancel); Tab, Enter and
    // Space on its buttons, and every key of the browser's, are left to the browser.
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.code === 'KeyY') vandrelEndGame();
    else if (event.code === 'KeyN') vandrelQuestion(false);
    else return;
    event.preventDefault();
    return;
  }
  if (event.code === 'MetaLeft' || event.code === 'MetaRight' || event.code === 'OSLeft' || event.code === 'OSRight') {
    vandrelReleaseAll();
    return;
  }
  if (event.code === 'Escape') {
    if (event.ctrlKey || event.altKey || event.metaKey || event.repeat) return;
    // In fullscreen Escape is the browser's way out, and only that.
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(function () {});
      return;
    }
    // It closes what the game shows (its keys, its reports), and where it would end the game
    // it only asks: a browser's Escape also closes its find bar.
    if (Module['calledRun'] && !vandrelEnded && Module['_vandrel_page_escape']) {
      if (vandrelPageEscape()) vandrelQuestion(true);
      event.preventDefault();
    }
    return;
  }
  if (event.code === 'AltLeft' || event.code === 'AltRight') {
    vandrelPageKey(event.code, true, event.repeat);
    return;
  }
  if (!vandrelGameKey(event)) return;
  event.preventDefault();
  vandrelPageKey(event.code === 'NumpadEnter' ? 'Enter' : event.code, true, event.repeat);
  if (event.code === 'Space' && !event.repeat) vandrelOpenPanel();
}, true);

window.addEventListener('keyup', function (event) {
  // Every key up: one that went down with a game key held still ends it.
  vandrelPageKey(event.code === 'NumpadEnter' ? 'Enter' : event.code, false, false);
}, true);

window.addEventListener('blur', vandrelReleaseAll);

// ---- the canvas's size on a touch screen ----

// Canvas pixels to a CSS pixel there: the game's 20-pixel text is then 16 CSS pixels a line,
// its letters about 13 high, in either orientation.
var VANDREL_TOUCH_SCALE = 1.25;

function vandrelTouchScreen() {
  return !!(window.matchMedia && matchMedia('(pointer: coarse)').matches);
}

function vandrelFitCanvas() {
  // A replay plays in its recorded window's size.
  if (vandrelAddress.replay !== null) return;
  var touch = vandrelTouchScreen();
  document.body.classList.toggle('fitted', touch);
  if (!touch) {
    // Back to the game's own size, if the page had changed it.
    if (Module.vandrelCanvasSize) Module.vandrelCanvasSize = [1280, 720];
    return;
  }
  var room = vandrelElement('stage').getBoundingClientRect();
  if (room.width < 1 || room.height < 1) return;
  Module.vandrelCanvasSize = [Math.round(room.width * VANDREL_TOUCH_SCALE), Math.round(room.height * VANDREL_TOUCH_SCALE)];
}
vandrelFitCanvas();
window.addEventListener('resize', vandrelFitCanvas);
document.addEventListener('fullscreenchange', vandrelFitCanvas);
if (window.matchMedia) {
  var vandrelCoarse = matchMedia('(pointer: coarse)');
  if (vandrelCoarse.addEventListener) vandrelCoarse.addEventListener('change', vandrelFitCanvas);
}
if (window.ResizeObserver) new ResizeObserver(vandrelFitCanvas).observe(vandrelElement('stage'));

// ---- touch ----

// Where the player stands: the camera keeps the player's cell at the canvas's centre, 64
// canvas pixels on a side (16 pixels at zoom 4).
var VANDREL_CELL = 64;
// A finger that lifts within this many milliseconds taps (one step, or an act on the next
// cell); held longer, it walks that way.
var VANDREL_TAP_MS = 250;
// A swipe over the reports: canvas pixels a notch of the wheel (three of its 20-pixel lines).
var VANDREL_SWIPE_NOTCH = 60;
var vandrelTouches = new Map(); // pointer id -> what that finger does

// The point in canvas pixels (it may lie beside the canvas).
function vandrelCanvasPixel(event) {
  var canvas = vandrelElement('canvas');
  var box = canvas.getBoundingClientRect();
  return [(event.clientX - box.left) * canvas.width / box.width, (event.clientY - box.top) * canvas.height / box.height];
}

// The same from the canvas's centre, the player's cell.
function vandrelCanvasPoint(event) {
  var canvas = vandrelElement('canvas');
  var pixel = vandrelCanvasPixel(event);
  return [pixel[0] - canvas.width / 2, pixel[1] - canvas.height / 2];
}

function vandrelInside(pixel, box) {
  return !!box && pixel[0] >= box[0] && pixel[0] < box[0] + box[2] && pixel[1] >= box[1] && pixel[1] < box[1] + box[3];
}

function vandrelWalkKey(point) {
  if (Math.abs(point[0]) < VANDREL_CELL / 2 && Math.abs(point[1]) < VANDREL_CELL / 2) return '';
  if (Math.abs(point[0]) >= Math.abs(point[1])) return point[0] > 0 ? 'KeyD' : 'KeyA';
  return point[1] > 0 ? 'KeyS' : 'KeyW';
}

// The arrow for the neighbouring cell under the point, '' when it is no neighbour.
function vandrelTapArrow(point) {
  var column = Math.floor(point[0] / VANDREL_CELL + 0.5);
  var row = Math.floor(point[1] / VANDREL_CELL + 0.5);
  if (Math.abs(column) + Math.abs(row) !== 1) return '';
  return column === 1 ? 'ArrowRight' : column === -1 ? 'ArrowLeft' : row === 1 ? 'ArrowDown' : 'ArrowUp';
}

function vandrelHoldWalk(touch, key) {
  if (touch.key === key) return;
  if (touch.key) vandrelPageKey(touch.key, false, false);
  touch.key = key;
  if (key) vandrelPageKey(key, true, false);
}

function vandrelTouchEnd(event) {
  var touch = vandrelTouches.get(event.pointerId);
  if (!touch) return;
  vandrelTouches.delete(event.pointerId);
  clearTimeout(touch.timer);
  if (event.type === 'pointerup') {
    if (touch.panel && !touch.swiped && vandrelInside(vandrelCanvasPixel(event), touch.panel.close)) vandrelPageEscape();
    if (touch.tap) vandrelPageTap(touch.tap);
  }
  vandrelHoldWalk(touch, '');
  // Another finger that still holds walks on.
  vandrelTouches.forEach(function (other) { if (other.key) vandrelPageKey(other.key, true, true); });
}

(function () {
  var stage = vandrelElement('stage');
  if (!stage) return;
  stage.addEventListener('pointerdown', function (event) {
    var pixel = vandrelCanvasPixel(event);
    var panel = Module.vandrelPanel && vandrelInside(pixel, Module.vandrelPanel.area) ? Module.vandrelPanel : null;
    // A mouse only closes and scrolls the panel: it walks nobody.
    if (event.pointerType === 'mouse' && !panel) return;
    event.preventDefault();
    vandrelElement('canvas').focus({ preventScroll: true });
    if (stage.setPointerCapture) stage.setPointerCapture(event.pointerId);
    var point = vandrelCanvasPoint(event);
    var touch = { key: '', tap: '', timer: 0, panel: panel, lastY: pixel[1], swiped: false };
    vandrelTouches.set(event.pointerId, touch);
    if (panel) return;
    touch.tap = vandrelTapArrow(point);
    var walk = vandrelWalkKey(point);
    if (!touch.tap && walk) {
      // One step at once; held, it walks on.
      vandrelPageTap(walk);
      touch.pending = walk;
    } else {
      touch.pending = walk;
    }
    touch.timer = setTimeout(function () {
      touch.timer = null;
      touch.tap = '';
      vandrelHoldWalk(touch, touch.pending);
    }, VANDREL_TAP_MS);
  });
  stage.addEventListener('pointermove', function (event) {
    var touch = vandrelTouches.get(event.pointerId);
    if (!touch) return;
    var pixel = vandrelCanvasPixel(event);
    if (touch.panel) {
      // The text follows the finger: up shows the lines further on.
      var moved = pixel[1] - touch.lastY;
      if (Math.abs(moved) >= 4 || touch.swiped) {
        touch.swiped = true;
        touch.lastY = pixel[1];
        vandrelPageWheel(moved / VANDREL_SWIPE_NOTCH);
      }
      return;
    }
    var point = vandrelCanvasPoint(event);
    if (touch.tap) {
      // Slid off the cell: no tap, a walk.
      if (vandrelTapArrow(point) === touch.tap) return;
      touch.tap = '';
    }
    touch.pending = vandrelWalkKey(point);
    if (touch.timer === null) vandrelHoldWalk(touch, touch.pending);
  });
  stage.addEventListener('pointerup', vandrelTouchEnd);
  stage.addEventListener('pointercancel', vandrelTouchEnd);
  stage.addEventListener('contextmenu', function (event) { event.preventDefault(); });
  // The wheel scrolls the reports: a notch is 100 pixels, or 3 lines, of the browser's.
  stage.addEventListener('wheel', function (event) {
    if (event.ctrlKey) return; // the browser's zoom
    event.preventDefault();
    var per = event.deltaMode === 1 ? 3 : event.deltaMode === 2 ? 1 : 100;
    vandrelPageWheel(-event.deltaY / per);
  }, { passive: false });
})();

// ---- the buttons ----

(function () {
  document.querySelectorAll('button[data-key]').forEach(function (button) {
    button.addEventListener('click', function () {
      var code = button.getAttribute('data-key');
      // The reports' button again closes them, as their X does.
      if (code === 'Space' && Module.vandrelPanel) {
        vandrelPageEscape();
      } else {
        vandrelPageTap(code);
        if (code === 'Space') vandrelOpenPanel();
      }
      button.blur();
    });
  });
  var fullscreen = vandrelElement('fullscreen');
  if (fullscreen) fullscreen.addEventListener('click', function () {
    Module['vandrelToggleFullscreen']();
    fullscreen.blur();
  });
  var end = vandrelElement('end');
  if (end) end.addEventListener('click', function () {
    if (Module['calledRun'] && !vandrelEnded) vandrelQuestion(true);
    end.blur();
  });
})();
