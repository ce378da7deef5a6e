// The page's side of the web game, run before the game starts (vandrel_storage.js keeps the
// world's files, vandrel_input.js hands the game its keys, taps and wheel):
// - what failed when the game cannot start (index.html counts the download);
// - every line the game prints goes to the console and to the folding panel, a frame's lines
//   at once, the panel kept to its last lines; felled trees and warnings are read out too;
// - one tab per world: once the game has checked the world's name it asks for that world, the
//   browser's Web Locks hold it while a tab plays it; another tab on it waits, says so, and
//   starts by itself once the world is free;
// - the question before the game ends, a dialog of its own;
// - the storage's state: persistent storage asked for at the player's first change, set-aside
//   entries shown and removable.
// The world the game plays, once it has named it (Module.vandrelOpenWorld).
var vandrelWorldPath = '';
var vandrelChunksPath = '';

function vandrelElement(id) { return document.getElementById(id); }

// ---- what the game prints ----

// The panel keeps this many lines, the newest: Space prints about 1,300.
var VANDREL_PANEL_LINES = 5000;
var vandrelPending = [];        // [line, kind] printed since the last frame
var vandrelPendingFrame = 0;
var vandrelPanelLines = [];     // line count of each of the panel's pieces, oldest first

function vandrelShowPending() {
  vandrelPendingFrame = 0;
  var lines = vandrelPending;
  vandrelPending = [];
  var panel = vandrelElement('output');
  var spoken = [];
  var logged = [];
  var errors = [];
  var piece = null;
  var kind = null;
  var pieces = document.createDocumentFragment();
  function close() {
    if (piece === null) return;
    var node = document.createElement('span');
    if (kind) node.className = kind;
    node.textContent = piece.join('\n') + '\n';
    pieces.appendChild(node);
    vandrelPanelLines.push(piece.length);
    piece = null;
  }
  lines.forEach(function (entry) {
    if (entry[1] !== kind) close();
    kind = entry[1];
    if (piece === null) piece = [];
    piece.push(entry[0]);
    (entry[1] === 'stderr' ? errors : logged).push(entry[0]);
    if (/^Collected |^WARNING|NOT S|could not|cannot/.test(entry[0]) || (entry[1] === 'stderr' && !/^INFO/.test(entry[0])))
      spoken.push(entry[0]);
  });
  close();
  // One console message for each kind of a frame's lines: a line apiece would cost a frame.
  if (logged.length) console.log(logged.join('\n'));
  if (errors.length) console.error(errors.join('\n'));
  if (spoken.length) vandrelElement('spoken').textContent = spoken.slice(-3).join('\n');
  if (!panel) return;
  panel.appendChild(pieces);
  var total = vandrelPanelLines.reduce(function (sum, count) { return sum + count; }, 0);
  while (total > VANDREL_PANEL_LINES && panel.firstChild) {
    total -= vandrelPanelLines.shift();
    panel.removeChild(panel.firstChild);
  }
  // Read only while it shows: a folded panel needs no layout.
  if (vandrelElement('panel').open) panel.scrollTop = panel.scrollHeight;
}

// A line for the panel and the console, shown with the frame's others at the next frame.
function vandrelShow(line, kind) {
  vandrelPending.push([line, kind || '']);
  if (!vandrelPendingFrame) vandrelPendingFrame = requestAnimationFrame(vandrelShowPending);
}

function vandrelOpenPanel() {
  var panel = vandrelElement('panel');
  if (panel && !panel.open) panel.open = true;
  var output = vandrelElement('output');
  if (output) output.scrollTop = output.scrollHeight;
}

function vandrelStatus(text, kind) {
  if (Module.vandrelLoading && !Module.vandrelLoading()) return;
  var status = vandrelElement('status');
  if (!status) return;
  status.textContent = text;
  status.className = kind || '';
}

// A reason the game does not run: in red, in the console and the panel.
function vandrelFailed(text) {
  vandrelShow(text, 'stderr');
  vandrelStatus(text, 'refused');
}

var vandrelLastError = '';
Module['print'] = function (line) { vandrelShow(line); };
Module['printErr'] = function (line) {
  vandrelShow(line, 'stderr');
  vandrelLastError = line;
  vandrelOpenPanel();
};
Module['canvas'] = vandrelElement('canvas');

// ---- loading ----

// The data file's own progress is index.html's: it hands the whole file over. No
// Module.setStatus either: with one, emscripten starts the game a timer later.

// vandrel.wasm, compiled by index.html while the rest came.
Module['instantiateWasm'] = function (imports, receive) {
  Module.vandrelWasm.then(function (compiled) {
    return WebAssembly.instantiate(compiled, imports).then(function (instance) {
      receive(instance, compiled);
    }, function (error) {
      Module.vandrelFileFailed('vandrel.wasm', 'does not fit vandrel.js (' + error + ')');
    });
  }, function (error) {
    if (typeof WebAssembly !== 'object') {
      vandrelFailed('This browser cannot run WebAssembly, which the game is made of: try a current browser.');
    }
  });
  return {};
};

Module['onAbort'] = function (what) {
  vandrelFailed('The game stopped: ' + what + '. Reload the page to play again.');
  vandrelGameEnded();
};

Module['onExit'] = function (status) {
  // The last lines reach the panel before the page says the game has ended.
  vandrelShowPending();
  var text = 'The game has ended (status ' + status + ').';
  if (status !== 0 && vandrelLastError) text += ' Its last word: ' + vandrelLastError;
  // A refused address (status 2) says what to change: loading it again would refuse it again.
  if (status !== 2) text += ' Reload the page to play again.';
  vandrelStatus(text, status === 0 ? '' : 'refused');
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

// Loads the world into memory; then `done`.
function vandrelStart(name, done) {
  vandrelStatus('Loading the world from the browser\'s storage...');
  vandrelStorageLoad(vandrelWorldPath, function (error, lines) {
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
      vandrelShow('A new world: nothing of ' + name + ' was stored in this browser for ' + location.origin +
                  location.pathname.replace(/[^/]*$/, '') + ' yet.');
    }
    vandrelStorageWatch();
    vandrelStorage.firstChange = vandrelAskPersistence;
    vandrelStorage.onState = vandrelShowStorage;
    vandrelShowStorage();
    vandrelShowDamaged();
    // The world's own files (vandrel_files.js): saved, opened, its recordings.
    vandrelElement('files-button').hidden = false;
    done();
  });
}

// The game asks for its world once it has checked the name: held by this tab (waiting while
// another has it), then loaded. The promise settles once the game may read its files.
Module.vandrelOpenWorld = function (name) {
  vandrelWorldPath = '/' + vandrelLayout.worldsDir + '/' + name;
  vandrelChunksPath = vandrelWorldPath + '/' + vandrelLayout.chunksDirName;
  return new Promise(function (resolve) {
    if (!navigator.locks) {
      vandrelStart(name, resolve);
      return;
    }
    var lockName = 'vandrel ' + vandrelStorage.databaseName + ' world ' + name;
    function hold() {
      Module['vandrelRefused'] = false;
      vandrelStart(name, resolve);
      // Held until the game ends, or for as long as this page lives.
      return new Promise(function (release) { vandrelRelease = release; });
    }
    navigator.locks.request(lockName, { ifAvailable: true }, function (lock) {
      if (lock) return hold();
      vandrelFailed('The world ' + name + ' is open in another tab or window: this one starts by itself once ' +
                    'that one is closed or its game has ended.');
      Module['vandrelRefused'] = true;
      navigator.locks.request(lockName, function () {
        vandrelStatus('');
        return hold();
      });
      return undefined;
    });
  });
};

Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  Module['FS'] = FS;
  if (!Module.vandrelHasWebGL) {
    addRunDependency('vandrel-webgl');
    vandrelFailed('This browser gives the page no WebGL, which the game draws with: turn on hardware ' +
                  'acceleration (or WebGL) in its settings, or try another browser.');
    return;
  }
  FS.mkdir(vandrelStorage.root);
});

// Once the data file's files are in place (the runtime takes the preRun list last first, so
// they are not yet there in the one above), just before the game starts.
Module['onRuntimeInitialized'] = function () {
  vandrelDecodeEarly('/');
};

// ---- pictures ----

// The data file's pictures (the sprite sheet, the glyph sheets) start decoding as soon as they
// are in the file system, side by side and while the world loads and the window opens, rather
// than one after the other when the game asks for each (each decode took 7-17 ms of a first
// visit's start). The game still hands over the bytes it read, and an early decode is taken only
// for the very same bytes.
var vandrelEarlyPictures = [];

function vandrelDecodePicture(bytes) {
  return createImageBitmap(new Blob([bytes], { type: 'image/png' }),
                           { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
}

// Every PNG file under `directory` (the page's storage and the runtime's own /dev and /proc
// aside), all of them the data file's when the game starts.
function vandrelDecodeEarly(directory) {
  FS.readdir(directory).forEach(function (name) {
    var path = directory + name;
    if (name === '.' || name === '..' || path === '/dev' || path === '/proc' || path === vandrelStorage.root) return;
    var mode = FS.lstat(path).mode;
    if (FS.isDir(mode)) {
      vandrelDecodeEarly(path + '/');
    } else if (FS.isFile(mode) && /\.png$/.test(name)) {
      var bytes = FS.readFile(path);
      var bitmap = vandrelDecodePicture(bytes);
      bitmap.catch(function () {});
      vandrelEarlyPictures.push({ bytes: bytes, bitmap: bitmap });
    }
  });
}

// The picture decoded from `bytes` (a Uint8Array): the early decode of the same bytes if there is
// one (then no longer kept), else a decode of its own.
function vandrelDecode(bytes) {
  for (var i = 0; i < vandrelEarlyPictures.length; ++i) {
    var early = vandrelEarlyPictures[i];
    if (early.bytes.length !== bytes.length) continue;
    var same = true;
    for (var at = 0; at < bytes.length && same; ++at) same = early.bytes[at] === bytes[at];
    if (!same) continue;
    vandrelEarlyPictures.splice(i, 1);
    return early.bitmap.catch(function () { return vandrelDecodePicture(bytes); });
  }
  return vandrelDecodePicture(bytes);
}

// ---- the storage's state ----

var vandrelPersistence = ''; // '', 'asked', 'granted', 'refused'
var vandrelPrivate = false;

function vandrelShowStorage() {
  var s = vandrelStorage;
  var line = vandrelElement('storage');
  if (!line || !vandrelWorldPath) return;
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
  if (!box || !vandrelChunksPath) return;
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

// ---- ending the game: a dialog of the page's own ----

function vandrelQuestionOpen() { return vandrelElement('question').open; }
function vandrelQuestion(open) {
  var question = vandrelElement('question');
  if (!question || question.open === open) return;
  if (open) {
    question.showModal();
    vandrelElement('end-yes').focus();
  } else {
    question.close();
  }
}
function vandrelEndGame() {
  vandrelQuestion(false);
  if (!vandrelEnded && Module['calledRun'] && Module['_vandrel_page_close']) Module['_vandrel_page_close']();
}

(function () {
  var question = vandrelElement('question');
  // Escape in the dialog plays on, as N does; the game has the keyboard again afterwards.
  question.addEventListener('cancel', function (event) {
    event.preventDefault();
    vandrelQuestion(false);
  });
  question.addEventListener('close', function () { vandrelElement('canvas').focus(); });
  vandrelElement('end-yes').addEventListener('click', vandrelEndGame);
  vandrelElement('end-no').addEventListener('click', function () { vandrelQuestion(false); });
})();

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

// A phone held upright shows the game narrow: fullscreen on a touch screen asks to turn it
// sideways, where the browser lets a page.
function vandrelTurnSideways() {
  if (!window.matchMedia || !matchMedia('(pointer: coarse)').matches) return;
  if (screen.orientation && screen.orientation.lock) screen.orientation.lock('landscape').catch(function () {});
}
