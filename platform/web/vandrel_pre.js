// The page's side of the web game, run before the game starts:
// - every line the game prints goes to the console and to the panel under the canvas;
// - one tab per world: the browser's Web Locks hold the world while the page is open, and a
//   second tab on it is refused with a message and starts nothing;
// - data/ is the browser's IndexedDB (emscripten's IDBFS): loaded before the game's first
//   frame, and stored again at once whenever the game has written, renamed or removed a file.
var vandrelWorld = 'test_world';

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
Module['vandrelStoring'] = function () { return vandrelSaving || vandrelSaveAgain; };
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

// Closing the tab while a store is still running would lose its change: the browser asks first.
window.addEventListener('beforeunload', function (event) {
  if (vandrelSaving || vandrelSaveAgain) {
    event.preventDefault();
    event.returnValue = '';
  }
});

// Each change under /data that a file keeps: a file closed after writing, a rename, a removal.
function vandrelWatchWrites() {
  function under_data(path) {
    return typeof path === 'string' && (path === '/data' || path.indexOf('/data/') === 0 || path.indexOf('data/') === 0);
  }
  function watch(name, changes) {
    var original = FS[name];
    FS[name] = function () {
      var result = original.apply(this, arguments);
      if (changes(arguments)) vandrelSave();
      return result;
    };
  }
  var absolute = function (path) { return under_data(path) || (typeof path === 'string' && under_data(FS.cwd() + '/' + path)); };
  watch('close', function (args) {
    var stream = args[0];
    return stream && stream.path && (stream.flags & 3) !== 0 && absolute(stream.path);
  });
  watch('rename', function (args) { return absolute(args[0]) || absolute(args[1]); });
  watch('unlink', function (args) { return absolute(args[0]); });
  watch('rmdir', function (args) { return absolute(args[0]); });
  watch('mkdir', function (args) { return absolute(args[0]); });
}

Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  Module['FS'] = FS;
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
