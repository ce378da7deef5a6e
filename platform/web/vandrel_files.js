// The player's own files in the page, with the desktop's rules (store/world_file.h):
// - "Save this world to a file": the world this tab plays, as the game's export writes it, in
//   the page's memory, then downloaded as NAME.vworld;
// - "Open a world file", from the file picker or dropped on the page: read by the game's own
//   reader and import into a directory of the page's memory outside data/, then stored in the
//   browser as a new world, never over a world stored already and never while a tab plays
//   one of that name (its Web Lock); a refused file stores nothing and says why on the line
//   under the buttons;
// - "Save the last game's recording" (and the game before it): the flight recorder's files
//   beside the world, kept in the browser's storage with the world, for a bug report.
// The buttons are in a dialog of their own, opened by the "files" button beside the game's.
var VANDREL_MAX_WORLD_FILE_BYTES = 256 * 1024 * 1024; // as MAX_WORLD_FILE_BYTES
var VANDREL_IMPORT_DIR = '/vandrel-import';            // in memory only, never stored
var VANDREL_EXPORT_DIR = '/vandrel-export';

// The line under the buttons, and the same words in the panel and the console.
function vandrelFilesSay(text, refused) {
  var line = vandrelElement('files-line');
  if (line) {
    line.textContent = text;
    line.className = refused ? 'refused' : '';
  }
  vandrelShow(text, refused ? 'stderr' : '');
}

function vandrelWorldName() {
  return vandrelWorldPath ? PATH.basename(vandrelWorldPath) : '';
}

function vandrelWorldLockName(name) {
  return 'vandrel ' + vandrelStorage.databaseName + ' world ' + name;
}

// Hands `bytes` to the browser as a download called `name`.
function vandrelDownload(bytes, name) {
  var url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  var link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
}

// Calls the game's `name` with strings, and returns the string it answers. Called straight, not
// through ccall: between two frames the game's loop waits (ASYNCIFY), and ccall would hand back
// a promise of the next frame instead of the answer.
function vandrelCallGame(name, texts) {
  var stack = stackSave();
  try {
    return UTF8ToString(Module['_' + name].apply(null, texts.map(function (text) { return allocateUTF8OnStack(text); })));
  } finally {
    stackRestore(stack);
  }
}

function vandrelRemoveTree(path) {
  var node;
  try {
    node = FS.lstat(path);
  } catch (error) {
    return;
  }
  if (FS.isDir(node.mode)) {
    FS.readdir(path).forEach(function (name) {
      if (name !== '.' && name !== '..') vandrelRemoveTree(PATH.join2(path, name));
    });
    FS.rmdir(path);
  } else {
    FS.unlink(path);
  }
}

function vandrelSizeText(bytes) {
  return bytes < 10000 ? bytes + ' bytes' : Math.round(bytes / 1000) + ' KB';
}

// ---- save this world ----

function vandrelSaveWorld() {
  var name = vandrelWorldName();
  if (!name || !Module['calledRun']) return;
  var file = name + '.vworld';
  var path = VANDREL_EXPORT_DIR + '/' + file;
  FS.mkdirTree(VANDREL_EXPORT_DIR);
  // Between two frames: memory holds every change the game has made.
  var problem = vandrelCallGame('vandrel_export_world', [name, path]);
  if (problem) {
    vandrelFilesSay('The world ' + name + ' cannot be saved to a file: ' + problem, true);
    return;
  }
  var bytes = FS.readFile(path);
  FS.unlink(path);
  vandrelDownload(bytes, file);
  vandrelFilesSay('The world ' + name + ' is saved to the file ' + file + ', ' + vandrelSizeText(bytes.length) + '.');
}

// ---- open a world file ----

// Opens the world file `file` (a File): callback(done) once it is stored or refused.
function vandrelOpenWorldFile(file, callback) {
  var done = callback || function () {};
  var started = performance.now();
  function refuse(why) {
    vandrelFilesSay('The world file ' + file.name + ' cannot be opened: ' + why + '; nothing is stored.', true);
    done(false);
  }
  // Refused unread, as the desktop refuses such a file.
  if (file.size > VANDREL_MAX_WORLD_FILE_BYTES) {
    refuse('it is larger than any world file the game makes');
    return;
  }
  file.arrayBuffer().then(function (buffer) {
    var path = VANDREL_IMPORT_DIR + '/open.vworld';
    var worlds = VANDREL_IMPORT_DIR + '/worlds';
    vandrelRemoveTree(VANDREL_IMPORT_DIR);
    FS.mkdirTree(VANDREL_IMPORT_DIR);
    FS.writeFile(path, new Uint8Array(buffer));
    var answer = vandrelCallGame('vandrel_import_world', [path, '', worlds]);
    FS.unlink(path);
    if (answer.charAt(0) !== '+') {
      vandrelRemoveTree(VANDREL_IMPORT_DIR);
      refuse(answer.slice(1));
      return;
    }
    // "+seed count name"
    var parts = answer.slice(1).split(' ');
    var seed = parts[0];
    var count = parts[1];
    var name = parts.slice(2).join(' ');
    function store() {
      vandrelStorageAddWorld(worlds + '/' + name, vandrelStorage.root + '/worlds/' + name, function (error, taken) {
        vandrelRemoveTree(VANDREL_IMPORT_DIR);
        if (error) {
          refuse('the browser gives no storage for it (' + error + ')');
        } else if (taken) {
          refuse('there is a world ' + name + ' in this browser already: a world file makes a new world, never ' +
                 'into one that exists');
        } else {
          Module['vandrelImportMs'] = performance.now() - started;
          vandrelFilesSay('The world file ' + file.name + ' is the new world ' + name + ' (seed ' + seed + ', ' +
                          count + (count === '1' ? ' chunk file' : ' chunk files') + '), stored in this browser.');
          vandrelOfferWorld(name);
          done(true);
        }
      });
    }
    if (!navigator.locks) {
      store();
      return;
    }
    // Held while it is stored: no tab starts on that world meanwhile.
    return navigator.locks.request(vandrelWorldLockName(name), { ifAvailable: true }, function (lock) {
      if (!lock) {
        vandrelRemoveTree(VANDREL_IMPORT_DIR);
        refuse('there is a world ' + name + ' in this browser already, and a tab is playing it');
        return undefined;
      }
      return new Promise(function (release) {
        var finish = done;
        done = function (stored) {
          release();
          finish(stored);
        };
        store();
      });
    });
  }, function (error) {
    refuse('the browser cannot read it (' + error + ')');
  });
}

// The link that plays the new world in this tab.
function vandrelOfferWorld(name) {
  var line = vandrelElement('files-line');
  if (!line) return;
  var link = document.createElement('a');
  link.id = 'play-opened';
  link.href = '?world=' + encodeURIComponent(name);
  link.textContent = 'Play it';
  line.appendChild(document.createTextNode(' '));
  line.appendChild(link);
}

// ---- the recordings ----

function vandrelSaveRecording(which) {
  var name = vandrelWorldName();
  if (!name) return;
  var path = vandrelWorldPath + '/' + which;
  var bytes;
  try {
    bytes = FS.readFile(path);
  } catch (error) {
    vandrelFilesSay('The world ' + name + ' holds no recording ' + which + ' yet.', true);
    return;
  }
  var file = name + '-' + which;
  vandrelDownload(bytes, file);
  vandrelFilesSay('The recording ' + which + ' of the world ' + name + ' is saved to the file ' + file + ', ' +
                  vandrelSizeText(bytes.length) + ': vandrel --replay=' + file + ' --headless plays it back.');
}

// ---- the dialog, its buttons, the picker and dropping ----

function vandrelFilesOpen() {
  var dialog = vandrelElement('files');
  return !!(dialog && dialog.open);
}

(function () {
  function on(id, handler) {
    var element = vandrelElement(id);
    if (element) element.addEventListener('click', handler);
  }
  var dialog = vandrelElement('files');
  on('files-button', function () {
    vandrelElement('files-line').textContent = '';
    vandrelReleaseAll();
    dialog.showModal();
  });
  on('files-close', function () { dialog.close(); });
  // The game has the keyboard again afterwards.
  dialog.addEventListener('close', function () { vandrelElement('canvas').focus(); });
  on('save-world', vandrelSaveWorld);
  on('open-world', function () { vandrelElement('world-file').click(); });
  on('save-recording', function () { vandrelSaveRecording('last-game.vrec'); });
  on('save-previous-recording', function () { vandrelSaveRecording('previous-game.vrec'); });
  var picker = vandrelElement('world-file');
  if (picker) {
    picker.addEventListener('change', function () {
      var file = picker.files && picker.files[0];
      if (file) vandrelOpenWorldFile(file, function () { picker.value = ''; });
    });
  }
  function carriesFiles(event) {
    return event.dataTransfer && Array.prototype.indexOf.call(event.dataTransfer.types || [], 'Files') >= 0;
  }
  document.addEventListener('dragover', function (event) {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', function (event) {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    var file = event.dataTransfer.files[0];
    if (file) vandrelOpenWorldFile(file);
  });
})();
