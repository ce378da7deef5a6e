// The page's side of the web game, run before the game starts:
// - every line the game prints goes to the console and to the panel under the canvas;
// - one tab per world: the browser's Web Locks hold the world while the page is open, and a
//   second tab on it is refused with a message and starts nothing;
// - data/ is the browser's IndexedDB (emscripten's IDBFS): loaded before the game's first
//   frame, and stored again at the end of every frame in which the game has written, renamed
//   or removed a file there.
var vandrelWorld = vandrelAddress.world || 'test_world';

function vandrelShow(line, kind) {
  var panel = document.getElementById('output');
  if (!panel) return;
  var entry = document.createElement('span');
  if (kind) entry.className = kind;
  entry.textContent = line + '\n';
  panel.appendChild(entry);
  panel.scrollTop = panel.scrollHeight;
}

function vandrelStatus(text, kind) {
  var status = document.getElementById('status');
  if (!status) return;
  status.textContent = text;
  status.className = kind || '';
}

Module['print'] = function (line) {
  console.log(line);
  vandrelShow(line);
};
Module['printErr'] = function (line) {
  console.error(line);
  vandrelShow(line, 'stderr');
};
Module['canvas'] = document.getElementById('canvas');
Module['onExit'] = function (status) {
  vandrelStatus('The game has ended (status ' + status + '). Reload the page to play again.');
};

// Stores data/ in IndexedDB; a store asked for while one runs follows it, so none is lost
// and they never overlap. Module.vandrelSaved counts the stores done, for the page's tests.
var vandrelSaving = false;
var vandrelSaveAgain = false;
Module['vandrelSaved'] = 0;
Module['vandrelStoring'] = function () { return vandrelChangePending || vandrelSaving || vandrelSaveAgain; };
function vandrelSave() {
  if (vandrelSaving) {
    vandrelSaveAgain = true;
    return;
  }
  vandrelSaving = true;
  FS.syncfs(false, function (error) {
    vandrelSaving = false;
    if (error) {
      // Shown until a later store succeeds: the changes are only in this page's memory.
      var message = 'NOT STORED: the browser refused to store the world (' + error + '); trying again with the next change';
      console.error(message);
      vandrelShow(message, 'stderr');
      vandrelStatus(message, 'refused');
    } else {
      Module['vandrelSaved']++;
      if (document.getElementById('status').className === 'refused') vandrelStatus('');
    }
    if (vandrelSaveAgain) {
      vandrelSaveAgain = false;
      vandrelSave();
    }
  });
}

// A change is stored once the game yields at the end of its frame, when no file of it is half
// written (a chunk file's temporary is renamed within the same call that wrote it).
var vandrelChangePending = false;
function vandrelChanged() {
  if (vandrelChangePending) return;
  vandrelChangePending = true;
  setTimeout(function () {
    vandrelChangePending = false;
    vandrelSave();
  }, 0);
}

// Closing the tab while a store is still running would lose its change: the browser asks first.
window.addEventListener('beforeunload', function (event) {
  if (vandrelChangePending || vandrelSaving || vandrelSaveAgain) {
    event.preventDefault();
    event.returnValue = '';
  }
});

// Each change under /data that a file keeps: a file closed after writing, a rename, a removal.
function vandrelWatchWrites() {
  function watch(name, changes) {
    var original = FS[name];
    FS[name] = function () {
      var result = original.apply(this, arguments);
      if (changes(arguments)) vandrelChanged();
      return result;
    };
  }
  function under_data(path) {
    if (typeof path !== 'string') return false;
    var full = path.charAt(0) === '/' ? path : PATH.join2(FS.cwd(), path);
    return full === '/data' || full.indexOf('/data/') === 0;
  }
  watch('close', function (args) {
    var stream = args[0];
    return stream && stream.path && (stream.flags & 3) !== 0 && under_data(stream.path);
  });
  watch('rename', function (args) { return under_data(args[0]) || under_data(args[1]); });
  watch('unlink', function (args) { return under_data(args[0]); });
  watch('rmdir', function (args) { return under_data(args[0]); });
  watch('mkdir', function (args) { return under_data(args[0]); });
}

Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  Module['FS'] = FS;
  // A replay plays in memory: the world in the browser's storage is not the replay's.
  if (vandrelAddress.replay !== null) return;
  addRunDependency('vandrel-world');
  FS.mkdir('/data');
  FS.mount(IDBFS, {}, '/data');
  function load() {
    vandrelStatus('Loading the world from the browser\'s storage...');
    FS.syncfs(true, function (error) {
      vandrelWatchWrites();
      vandrelStatus('');
      if (error) {
        var message = 'The browser gives no storage for the world (' + error + '): changes last only while this page is open';
        console.error(message);
        vandrelShow(message, 'stderr');
        vandrelStatus(message, 'refused');
      }
      removeRunDependency('vandrel-world');
    });
  }
  if (!navigator.locks) {
    load();
    return;
  }
  navigator.locks.request('vandrel-world-' + vandrelWorld, { ifAvailable: true }, function (lock) {
    if (!lock) {
      var message = 'The world ' + vandrelWorld + ' is already open in another tab or window: ' +
        'close it there, then reload this page.';
      console.error(message);
      vandrelShow(message, 'stderr');
      vandrelStatus(message, 'refused');
      Module['vandrelRefused'] = true;
      return undefined;
    }
    load();
    // Held for as long as this page lives.
    return new Promise(function () {});
  });
});
