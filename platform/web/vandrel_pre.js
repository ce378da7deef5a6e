// The page's side of the web game, run before the game starts (vandrel_storage.js keeps the
// world's files):
// - the download's progress, and what failed when the game cannot start;
// - every line the game prints goes to the console and to the folding panel;
// - one tab per world: the browser's Web Locks hold the world while a tab plays it; another
//   tab waits, says so, and starts by itself once the world is free;
// - the keyboard: only the game's keys are taken from the browser (see vandrelGameKey);
//   Escape closes what the game shows, and asks before it ends the game;
// - touch: a finger held beside the player walks that way, a tap on the next cell acts on
//   it, and buttons give the modes, the reports, the keys (F1) and fullscreen; all of it as
//   the game's keys;
// - the storage's state: persistent storage asked for at the player's first change, set-aside
//   entries shown and removable.
// The world the address names (vandrel_address.js), or the game's own.
var vandrelWorld = vandrelAddress.world || vandrelLayout.worldName;
var vandrelWorldPath = '/' + vandrelLayout.worldsDir + '/' + vandrelWorld;
var vandrelChunksPath = vandrelWorldPath + '/' + vandrelLayout.chunksDirName;

function vandrelElement(id) { return document.getElementById(id); }

function vandrelShow(line, kind) {
  var panel = vandrelElement('output');
  if (!panel) return;
  var entry = document.createElement('span');
  if (kind) entry.className = kind;
  entry.textContent = line + '\n';
  panel.appendChild(entry);
  panel.scrollTop = panel.scrollHeight;
}

function vandrelOpenPanel() {
  var panel = vandrelElement('panel');
  if (panel && !panel.open) panel.open = true;
  var output = vandrelElement('output');
  if (output) output.scrollTop = output.scrollHeight;
}

function vandrelStatus(text, kind) {
  var status = vandrelElement('status');
  if (!status) return;
  status.textContent = text;
  status.className = kind || '';
}

// A reason the game does not run: in red, in the console and the panel.
function vandrelFailed(text) {
  console.error(text);
  vandrelShow(text, 'stderr');
  vandrelStatus(text, 'refused');
}

var vandrelLastError = '';
Module['print'] = function (line) {
  console.log(line);
  vandrelShow(line);
};
Module['printErr'] = function (line) {
  console.error(line);
  vandrelShow(line, 'stderr');
  vandrelLastError = line;
  vandrelOpenPanel();
};
Module['canvas'] = vandrelElement('canvas');

// ---- loading ----

// The data file's own progress ("Downloading data... (loaded/total)") and the wasm's.
var vandrelDownloads = {};
function vandrelShowDownloads() {
  var loaded = 0;
  var total = 0;
  for (var name in vandrelDownloads) {
    loaded += vandrelDownloads[name][0];
    total += vandrelDownloads[name][1];
  }
  if (total > 0 && loaded < total) {
    vandrelStatus('Downloading the game: ' + Math.floor(loaded / 1024) + ' of ' + Math.ceil(total / 1024) + ' KB');
  } else {
    vandrelStatus('Starting the game...');
  }
}
Module['setStatus'] = function (text) {
  var progress = /\((\d+)\/(\d+)\)/.exec(text || '');
  if (progress) {
    vandrelDownloads['vandrel.data'] = [Number(progress[1]), Number(progress[2])];
    vandrelShowDownloads();
  }
};

// vandrel.wasm fetched here rather than by the runtime, so that the page can show how much
// has come and say exactly what failed; still compiled while it downloads.
Module['instantiateWasm'] = function (imports, receive) {
  var name = 'vandrel.wasm';
  function failed(why) {
    vandrelFailed(name + ' could not be loaded (' + why + '): check the connection and reload; on the site, ' +
                  'all five files of build-web/site/ belong beside index.html.');
  }
  fetch(name, { credentials: 'same-origin' }).then(function (response) {
    if (!response.ok) {
      failed('HTTP ' + response.status + ' ' + response.statusText);
      return;
    }
    var total = Number(response.headers.get('Content-Length')) || 0;
    var loaded = 0;
    var body = response.body;
    if (body && total > 0 && typeof TransformStream === 'function') {
      body = body.pipeThrough(new TransformStream({
        transform: function (chunk, controller) {
          loaded += chunk.byteLength;
          vandrelDownloads[name] = [loaded, total];
          vandrelShowDownloads();
          controller.enqueue(chunk);
        },
      }));
    }
    var counted = new Response(body, { headers: { 'Content-Type': 'application/wasm' } });
    var compiled = WebAssembly.instantiateStreaming
      ? WebAssembly.instantiateStreaming(counted, imports)
      : counted.arrayBuffer().then(function (bytes) { return WebAssembly.instantiate(bytes, imports); });
    return compiled.then(function (result) {
      receive(result.instance, result.module);
    }, function (error) {
      vandrelFailed('This browser cannot run the game\'s WebAssembly (' + error + '): try a current browser.');
    });
  }, function (error) {
    failed(String(error));
  });
  return {};
};

Module['onAbort'] = function (what) {
  vandrelFailed('The game stopped: ' + what + '. Reload the page to play again.');
  vandrelGameEnded();
};

Module['onExit'] = function (status) {
  var text = 'The game has ended (status ' + status + ').';
  if (status !== 0 && vandrelLastError) text += ' Its last word: ' + vandrelLastError;
  vandrelStatus(text + ' Reload the page to play again.', status === 0 ? '' : 'refused');
  vandrelGameEnded();
};

// ---- one tab per world ----

var vandrelRelease = null; // ends this tab's hold on the world
var vandrelEnded = false;

function vandrelGameEnded() {
  vandrelEnded = true;
  vandrelQuestion(false);
  // The last changes are in the database before another tab may load the world.
  vandrelStorageWhenIdle(function () {
    if (vandrelRelease) vandrelRelease();
    vandrelRelease = null;
  });
}

function vandrelHasWebGL() {
  try {
    var probe = document.createElement('canvas');
    return !!(window.WebGLRenderingContext && (probe.getContext('webgl2') || probe.getContext('webgl')));
  } catch (error) {
    return false;
  }
}

// Loads the world into memory, then lets the game start.
function vandrelStart() {
  vandrelStatus('Loading the world from the browser\'s storage...');
  vandrelStorageLoad(function (error, lines) {
    if (error) {
      vandrelStatus('');
      vandrelFailed('The browser gives no storage for the world (' + error + '): changes last only while this page is open');
      vandrelStorage.refusal = String(error);
    } else {
      vandrelStatus('');
      lines.forEach(function (line) { vandrelShow(line, 'stderr'); });
      if (lines.length) vandrelOpenPanel();
    }
    // A first visit: the world's directory is the page's to make, so the game finds its world
    // there and prints no "does not exist".
    if (!vandrelStorageExists(vandrelWorldPath)) {
      FS.mkdirTree(vandrelChunksPath);
      vandrelStorageMark(vandrelWorldPath, true);
      vandrelShow('A new world: nothing of it was stored in this browser for ' + location.origin +
                  location.pathname.replace(/[^/]*$/, '') + ' yet.');
    }
    vandrelStorageWatch();
    vandrelStorage.firstChange = vandrelAskPersistence;
    vandrelStorage.onState = vandrelShowStorage;
    vandrelShowStorage();
    vandrelShowDamaged();
    removeRunDependency('vandrel-world');
  });
}

Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  Module['FS'] = FS;
  // A replay plays in memory: the world in the browser's storage is not the replay's.
  if (vandrelAddress.replay !== null) return;
  addRunDependency('vandrel-world');
  FS.mkdir(vandrelStorage.root);
  if (!vandrelHasWebGL()) {
    vandrelFailed('This browser gives the page no WebGL, which the game draws with: turn on hardware ' +
                  'acceleration (or WebGL) in its settings, or try another browser.');
    return;
  }
  if (!navigator.locks) {
    vandrelStart();
    return;
  }
  var lockName = 'vandrel ' + vandrelStorage.databaseName;
  function hold(lock) {
    Module['vandrelRefused'] = false;
    vandrelStart();
    // Held until the game ends, or for as long as this page lives.
    return new Promise(function (resolve) { vandrelRelease = resolve; });
  }
  navigator.locks.request(lockName, { ifAvailable: true }, function (lock) {
    if (lock) return hold(lock);
    var message = 'The world of this page is open in another tab or window: this one starts by itself once ' +
      'that one is closed or its game has ended.';
    vandrelFailed(message);
    Module['vandrelRefused'] = true;
    navigator.locks.request(lockName, function (later) {
      vandrelStatus('');
      return hold(later);
    });
    return undefined;
  });
});

// ---- the storage's state ----

var vandrelPersistence = ''; // '', 'asked', 'granted', 'refused'
var vandrelPrivate = false;

function vandrelShowStorage() {
  var s = vandrelStorage;
  var line = vandrelElement('storage');
  if (!line) return;
  if (s.refusal) {
    line.className = 'refused';
    line.textContent = 'NOT STORED: the browser refused to store the world (' + s.refusal +
      '); it is kept in this page and tried again every second';
    return;
  }
  line.className = vandrelPrivate ? 'refused' : '';
  var where = 'The world is kept in this browser for this page\'s address';
  if (vandrelPrivate) {
    line.textContent = 'Private window: nothing of this world is kept once the window is closed.';
  } else if (vandrelPersistence === 'granted') {
    line.textContent = where + ', in persistent storage.';
  } else if (vandrelPersistence === 'refused') {
    line.textContent = where + '; persistent storage was not granted, so the browser may clear it when ' +
      'short of space.';
  } else {
    line.textContent = where + ' (in a private window only until it is closed).';
  }
}

// At the player's first change: the browser is asked not to clear the world under disk
// pressure (best-effort storage otherwise).
function vandrelAskPersistence() {
  if (!navigator.storage || !navigator.storage.persist) return;
  vandrelPersistence = 'asked';
  Module['vandrelPersistAsked'] = true;
  navigator.storage.persist().then(function (granted) {
    vandrelPersistence = granted ? 'granted' : 'refused';
    vandrelShowStorage();
  }, function () {
    vandrelPersistence = 'refused';
    vandrelShowStorage();
  });
}

// Where the browser lets a page tell: Firefox's private windows refuse the origin's private
// file system, which every other window has.
if (navigator.storage && navigator.storage.getDirectory && /Firefox\//.test(navigator.userAgent)) {
  navigator.storage.getDirectory().then(function () {}, function () {
    vandrelPrivate = true;
    vandrelShowStorage();
  });
}

// The files the game set aside (name.damaged, name.damaged-2, ...), with a button to remove them.
function vandrelDamagedFiles() {
  try {
    return FS.readdir(vandrelChunksPath).filter(function (name) { return /\.damaged(-\d+)?$/.test(name); });
  } catch (error) {
    return [];
  }
}

function vandrelShowDamaged() {
  var box = vandrelElement('damaged');
  if (!box) return;
  var names = vandrelDamagedFiles();
  box.textContent = '';
  if (!names.length) return;
  box.appendChild(document.createTextNode('Set aside as damaged: ' + names.join(', ') + ' '));
  var remove = document.createElement('button');
  remove.id = 'remove-damaged';
  remove.textContent = 'remove them';
  remove.onclick = function () {
    vandrelDamagedFiles().forEach(function (name) { FS.unlink(vandrelChunksPath + '/' + name); });
    vandrelShowDamaged();
  };
  box.appendChild(remove);
}
setInterval(function () {
  if (typeof FS !== 'undefined' && Module['calledRun']) vandrelShowDamaged();
}, 2000);

// ---- keys ----

// Called straight, not through ccall: a ccall made while the game waits for its next frame
// would keep the runtime alive past the game's end, and the page would never hear of it.
function vandrelPageKey(code, down, repeat) {
  if (vandrelEnded || !Module['calledRun'] || !Module['_vandrel_page_key']) return;
  var stack = stackSave();
  Module['_vandrel_page_key'](allocateUTF8OnStack(code), down ? 1 : 0, repeat ? 1 : 0);
  stackRestore(stack);
}

// The game's keys: their default (scrolling, the browser's F11) is prevented. With Ctrl, Meta
// or Alt held a key is the browser's (reload, find, bookmarks, the address bar), except
// Alt+Enter; Tab and every other key are the browser's too.
var vandrelGameCodes = ['KeyW', 'KeyA', 'KeyS', 'KeyD', 'Digit1', 'Digit2', 'Digit3', 'Space', 'ArrowUp',
                        'ArrowDown', 'ArrowLeft', 'ArrowRight', 'F1', 'PageUp', 'PageDown', 'F11'];
function vandrelGameKey(event) {
  if (event.ctrlKey || event.metaKey) return false;
  if (event.altKey) return event.code === 'Enter' || event.code === 'NumpadEnter';
  return vandrelGameCodes.indexOf(event.code) >= 0;
}

window.addEventListener('keydown', function (event) {
  if (vandrelQuestionOpen()) {
    if (event.code === 'KeyY' || event.code === 'Enter') vandrelEndGame();
    if (event.code === 'KeyN' || event.code === 'Escape') vandrelQuestion(false);
    event.preventDefault();
    return;
  }
  if (event.code === 'Escape') {
    // Escape also leaves fullscreen and closes the browser's bars: it closes what the game
    // shows (its keys, its reports), and where it would end the game it only asks.
    if (!document.fullscreenElement && !event.ctrlKey && !event.altKey && !event.metaKey && !event.repeat &&
        Module['calledRun'] && !vandrelEnded && Module['_vandrel_page_escape']) {
      if (Module['_vandrel_page_escape']()) vandrelQuestion(true);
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

// ---- ending the game ----

function vandrelQuestionOpen() { return !vandrelElement('question').hidden; }
function vandrelQuestion(open) {
  var question = vandrelElement('question');
  if (question) question.hidden = !open;
}
function vandrelEndGame() {
  vandrelQuestion(false);
  if (!vandrelEnded && Module['calledRun'] && Module['_vandrel_page_close']) Module['_vandrel_page_close']();
}

// ---- fullscreen: the game with its buttons ----

Module['vandrelToggleFullscreen'] = function () {
  var failed = function (error) { console.warn('WARNING: DISPLAY: Failed to toggle fullscreen: ' + error); };
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(failed);
  } else {
    var game = vandrelElement('game');
    if (game && game.requestFullscreen) game.requestFullscreen().then(vandrelTurnSideways, failed);
  }
};

// A phone held upright shows the 16:9 game 390 pixels wide, its status line too small to
// read: fullscreen on a touch screen asks to turn it sideways, where the browser lets a page.
function vandrelTurnSideways() {
  if (!window.matchMedia || !matchMedia('(pointer: coarse)').matches) return;
  if (screen.orientation && screen.orientation.lock) screen.orientation.lock('landscape').catch(function () {});
}

// ---- touch ----

// Where the player stands: the camera keeps the player's cell at the canvas's centre, 64
// canvas pixels on a side (16 pixels at zoom 4).
var VANDREL_CELL = 64;
// A finger on the next cell that lifts within this many milliseconds taps it (acts on it);
// held longer, it walks that way.
var VANDREL_TAP_MS = 250;
var vandrelTouches = new Map(); // pointer id -> {key: the walking key held or '', tap: arrow, timer}

// The point in canvas pixels from the canvas's centre (it may lie beside the canvas).
function vandrelCanvasPoint(event) {
  var canvas = vandrelElement('canvas');
  var box = canvas.getBoundingClientRect();
  var scale = box.width / canvas.width;
  return [(event.clientX - box.left) / scale - canvas.width / 2, (event.clientY - box.top) / scale - canvas.height / 2];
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
  if (touch.tap && event.type === 'pointerup') {
    vandrelPageKey(touch.tap, true, false);
    vandrelPageKey(touch.tap, false, false);
  }
  vandrelHoldWalk(touch, '');
  // Another finger that still holds walks on.
  vandrelTouches.forEach(function (other) { if (other.key) vandrelPageKey(other.key, true, true); });
}

(function () {
  var stage = vandrelElement('stage');
  if (!stage) return;
  stage.addEventListener('pointerdown', function (event) {
    if (event.pointerType === 'mouse' || vandrelElement('question').contains(event.target)) return;
    event.preventDefault();
    if (stage.setPointerCapture) stage.setPointerCapture(event.pointerId);
    var point = vandrelCanvasPoint(event);
    var touch = { key: '', tap: vandrelTapArrow(point), timer: 0 };
    vandrelTouches.set(event.pointerId, touch);
    if (touch.tap) {
      touch.timer = setTimeout(function () {
        touch.tap = '';
        vandrelHoldWalk(touch, touch.pending);
      }, VANDREL_TAP_MS);
      touch.pending = vandrelWalkKey(point);
    } else {
      vandrelHoldWalk(touch, vandrelWalkKey(point));
    }
  });
  stage.addEventListener('pointermove', function (event) {
    var touch = vandrelTouches.get(event.pointerId);
    if (!touch) return;
    var point = vandrelCanvasPoint(event);
    if (touch.tap) {
      // Slid off the cell: no tap, a walk.
      if (vandrelTapArrow(point) === touch.tap) return;
      clearTimeout(touch.timer);
      touch.tap = '';
    }
    vandrelHoldWalk(touch, vandrelWalkKey(point));
  });
  stage.addEventListener('pointerup', vandrelTouchEnd);
  stage.addEventListener('pointercancel', vandrelTouchEnd);
  stage.addEventListener('contextmenu', function (event) { event.preventDefault(); });
})();

// ---- the buttons ----

(function () {
  document.querySelectorAll('button[data-key]').forEach(function (button) {
    button.addEventListener('click', function () {
      var code = button.getAttribute('data-key');
      vandrelPageKey(code, true, false);
      vandrelPageKey(code, false, false);
      if (code === 'Space') vandrelOpenPanel();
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
  vandrelElement('end-yes').addEventListener('click', vandrelEndGame);
  vandrelElement('end-no').addEventListener('click', function () { vandrelQuestion(false); });
})();
