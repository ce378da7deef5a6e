// The world's files in the browser. data/ lives in the page's memory (emscripten's MEMFS),
// where the game reads and writes it as on a disk, and in IndexedDB, one entry a file or
// directory (the key its path, the value {timestamp, mode, contents}), in a database of this
// page's address (its directory): a copy of the game at another path has a world of its own.
// - Each tab keeps one world, the one its game plays: only that world's entries are loaded,
//   and only they are ever stored again.
// - Loaded whole before the game reads a file; on a first visit, from the database in which
//   an earlier version of the page kept data/ for the whole site, if there is one (copied,
//   never changed). An entry that holds no file or directory
//   (no contents, a mode of no file type, not an object) is set aside in memory as the game
//   sets aside a damaged file, at the first free name.damaged, .damaged-2, ..., empty.
// - Every file the game closes after writing, renames or removes, and every directory it
//   makes or removes, is stored on its own at the end of the same JavaScript task (the
//   frame): one transaction for the frame's changes, committed at once. The rest of the
//   database is never read or written again.
// - The flight recorder's recordings beside the world are stored as they grow, once a second.
// - A transaction the browser refuses keeps its changes waiting, says so in red, and is tried
//   again a second later. A connection the browser closes (the site's data cleared, say)
//   is opened again and everything memory holds is stored whole, in one transaction.
// Module.vandrelStorage is this state, for the page and its tests.
var vandrelStorage = {
  databaseName: 'vandrel ' + location.pathname.replace(/[^/]*$/, ''),
  storeName: 'FILE_DATA',
  root: '/' + vandrelLayout.dataDir,
  world: '',         // the directory of the tab's world, below root
  loadAll: false,    // while an earlier version's worlds are taken over: all of them
  wholeScope: '',    // what a whole store rewrites: the world, or root once for a taken-over one
  database: null,
  opening: false,
  // path -> true when the whole tree below it changed (a rename or removal of a directory)
  changed: new Map(),
  whole: false,      // everything must be stored again: the database was lost
  losses: 0,         // how often the browser took the database away while the game ran
  scheduled: false,  // a store runs at the end of this task
  retry: null,       // the timer of the next try after a refusal
  open: 0,           // transactions issued and not yet complete
  stored: 0,         // transactions completed, for the tests
  commitMs: [],      // how long the last transactions took from issue to complete, for measuring
  refusal: '',       // why the last store failed; '' once one succeeds
  known: new Map(),  // path -> a hash of the contents the database holds, as far as this page knows
  made: false,       // the database was made by this page: a first visit
  legacyName: '/data', // where the page kept the world before, for the whole site
  firstChange: null, // called once, the first time a stored file is written again
  onState: null,     // called whenever refusal or open changes
  idle: [],          // called once nothing is waiting or open
};
Module['vandrelStorage'] = vandrelStorage;

function vandrelStorageIsUnder(path) {
  return path === vandrelStorage.root || path.indexOf(vandrelStorage.root + '/') === 0;
}

function vandrelStorageChanged() {
  var s = vandrelStorage;
  if (s.onState) s.onState();
  if (s.open === 0 && s.changed.size === 0 && !s.whole) {
    var waiting = s.idle;
    s.idle = [];
    waiting.forEach(function (callback) { callback(); });
  }
}

// Calls back once every change so far is in the database (at once when none is waiting).
function vandrelStorageWhenIdle(callback) {
  vandrelStorage.idle.push(callback);
  vandrelStorageChanged();
}

// Opens the database (made on the first visit); callback(error, database).
function vandrelStorageOpen(callback) {
  var s = vandrelStorage;
  var request;
  try {
    request = indexedDB.open(s.databaseName, 1);
  } catch (error) {
    callback(error);
    return;
  }
  request.onupgradeneeded = function (event) {
    var database = request.result;
    if (!database.objectStoreNames.contains(s.storeName)) database.createObjectStore(s.storeName);
    if (event.oldVersion === 0) s.made = true;
  };
  request.onsuccess = function () {
    var database = request.result;
    // The site's data cleared, or another page deleting the database: this connection is
    // gone, and with it maybe everything stored; memory still holds the world.
    function lost() {
      if (s.database !== database) return;
      s.database = null;
      s.whole = true;
      ++s.losses;
      vandrelStorageRefused('the browser closed its storage of the world');
      vandrelStorageSchedule();
    }
    database.onclose = lost;
    database.onversionchange = function () {
      database.close();
      lost();
    };
    callback(null, database);
  };
  request.onerror = function (event) {
    event.preventDefault();
    callback(request.error || new Error('IndexedDB cannot be opened'));
  };
  request.onblocked = function () {
    callback(new Error('IndexedDB is held by an older version of the page in another tab'));
  };
}

// The bytes of an entry's contents, or null when it holds none.
function vandrelStorageBytes(contents) {
  if (contents instanceof Uint8Array) return contents;
  if (ArrayBuffer.isView(contents)) return new Uint8Array(contents.buffer, contents.byteOffset, contents.byteLength);
  if (contents instanceof ArrayBuffer) return new Uint8Array(contents);
  return null;
}

function vandrelStorageExists(path) {
  try {
    FS.lstat(path);
    return true;
  } catch (error) {
    return false;
  }
}

// Puts the stored entries into memory; returns the lines that say what was set aside.
function vandrelStoragePutInMemory(entries) {
  var s = vandrelStorage;
  var lines = [];
  // Keys come in order, so a directory comes before what it holds.
  entries.forEach(function (entry) {
    var path = entry[0];
    var value = entry[1];
    // Only the game's own paths: anything else is left alone, in the database too.
    if (typeof path !== 'string' || !vandrelStorageIsUnder(path) || path === s.root ||
        PATH.normalize(path) !== path) {
      return;
    }
    if (!s.loadAll && path !== s.world && path.indexOf(s.world + '/') !== 0) return;
    var mode = value && typeof value === 'object' && typeof value.mode === 'number' ? value.mode : 0;
    var bytes = value && typeof value === 'object' ? vandrelStorageBytes(value.contents) : null;
    var stamp = value && value.timestamp instanceof Date ? value.timestamp.getTime() : Date.now();
    try {
      FS.mkdirTree(PATH.dirname(path));
      if (FS.isDir(mode)) {
        if (!vandrelStorageExists(path)) FS.mkdir(path, mode & 4095);
        return;
      }
      if (FS.isFile(mode) && bytes !== null) {
        FS.writeFile(path, bytes);
        FS.chmod(path, mode & 4095);
        FS.utime(path, stamp, stamp);
        s.known.set(path, vandrelStorageHash(bytes));
        return;
      }
    } catch (error) {
      lines.push('Stored entry ' + path + ' cannot be put in place (' + error + '): left as it is');
      return;
    }
    // Nothing a file or directory can be made from: kept aside, empty, under the game's
    // name for a damaged file, and the chunk (if it was one) is generated anew.
    var aside = path + '.damaged';
    for (var copy = 2; vandrelStorageExists(aside); ++copy) aside = path + '.damaged-' + copy;
    try {
      FS.writeFile(aside, new Uint8Array(0));
      vandrelStorageMark(path, false);
      vandrelStorageMark(aside, false);
      lines.push('Stored entry ' + path + ' holds no file: moved it to ' + aside);
    } catch (error) {
      lines.push('Stored entry ' + path + ' holds no file and cannot be set aside (' + error + ')');
    }
  });
  return lines;
}

// Loads the entries of the world in `world` (its directory) into memory: callback(error,
// lines). After an error nothing is in memory and the game plays a world that lasts only
// while the page is open.
function vandrelStorageLoad(world, callback) {
  var s = vandrelStorage;
  s.world = world;
  s.wholeScope = world;
  vandrelStorageOpen(function (error, database) {
    if (error) {
      callback(error);
      return;
    }
    s.database = database;
    var keys, values;
    var transaction;
    try {
      transaction = database.transaction(s.storeName, 'readonly');
      var store = transaction.objectStore(s.storeName);
      // The world's directory and what it holds (a key just after it, "name!", is left out below).
      var range = IDBKeyRange.bound(world, world + '0', false, true);
      store.getAllKeys(range).onsuccess = function (event) { keys = event.target.result; };
      store.getAll(range).onsuccess = function (event) { values = event.target.result; };
    } catch (caught) {
      callback(caught);
      return;
    }
    transaction.oncomplete = function () {
      var entries = keys.map(function (key, index) { return [key, values[index]]; });
      if (entries.length > 0 || !s.made) {
        callback(null, vandrelStoragePutInMemory(entries));
        return;
      }
      vandrelStorageReadLegacy(function (legacy) {
        // Every world of it, stored here from now on; the old database is left as it was.
        s.loadAll = true;
        var lines = vandrelStoragePutInMemory(legacy);
        s.loadAll = false;
        if (legacy.length > 0) {
          s.wholeScope = s.root;
          s.whole = true;
          vandrelStorageSchedule();
          lines.unshift('The world an earlier version of the game kept for this site is taken over for this ' +
                        'page\'s address.');
        }
        callback(null, lines);
      });
    };
    transaction.onabort = function () {
      callback(transaction.error || new Error('the stored world cannot be read'));
    };
  });
}

// The entries of the database in which an earlier version of the page kept data/ for the
// whole site (emscripten's IDBFS, the same keys and values), or none.
function vandrelStorageReadLegacy(callback) {
  var s = vandrelStorage;
  if (!indexedDB.databases) {
    callback([]);
    return;
  }
  indexedDB.databases().then(function (list) {
    if (!list.some(function (database) { return database.name === s.legacyName; })) {
      callback([]);
      return;
    }
    var request = indexedDB.open(s.legacyName);
    request.onsuccess = function () {
      var database = request.result;
      if (!database.objectStoreNames.contains(s.storeName)) {
        database.close();
        callback([]);
        return;
      }
      var transaction = database.transaction(s.storeName, 'readonly');
      var store = transaction.objectStore(s.storeName);
      var keys, values;
      store.getAllKeys().onsuccess = function (event) { keys = event.target.result; };
      store.getAll().onsuccess = function (event) { values = event.target.result; };
      transaction.oncomplete = function () {
        database.close();
        callback(keys.map(function (key, index) { return [key, values[index]]; }));
      };
      transaction.onabort = function () {
        database.close();
        callback([]);
      };
    };
    request.onerror = function (event) {
      event.preventDefault();
      callback([]);
    };
  }, function () { callback([]); });
}

function vandrelStorageSchedule() {
  var s = vandrelStorage;
  if (s.scheduled) return;
  s.scheduled = true;
  // After the frame's own work, before the browser does anything else.
  queueMicrotask(vandrelStorageStore);
}

// Notes a change at `path`; `tree`: everything below it changed too.
function vandrelStorageMark(path, tree) {
  var s = vandrelStorage;
  s.changed.set(path, s.changed.get(path) === true || tree);
  vandrelStorageSchedule();
}

function vandrelStorageRefused(reason) {
  vandrelStorage.refusal = reason;
  vandrelStorageChanged();
}

// One entry's value as memory holds it, or null when there is nothing at the path.
function vandrelStorageValue(path) {
  var node;
  try {
    node = FS.lookupPath(path, { follow: false }).node;
  } catch (error) {
    return null;
  }
  var value = { timestamp: new Date(node.timestamp), mode: node.mode };
  if (FS.isFile(node.mode)) value.contents = FS.readFile(path);
  else if (!FS.isDir(node.mode)) return null;
  return value;
}

// Puts `path` and, for a directory, everything below it.
function vandrelStoragePutTree(store, path) {
  var value = vandrelStorageValue(path);
  if (value === null) return;
  if (path !== vandrelStorage.root) vandrelStoragePut(store, path, value);
  if (!FS.isDir(value.mode)) return;
  FS.readdir(path).forEach(function (name) {
    if (name !== '.' && name !== '..') vandrelStoragePutTree(store, PATH.join2(path, name));
  });
}

// FNV-1a of the bytes: enough to tell a file that changed from one stored again as it was.
function vandrelStorageHash(bytes) {
  var hash = 2166136261;
  for (var i = 0; i < bytes.length; ++i) hash = Math.imul(hash ^ bytes[i], 16777619);
  return hash >>> 0;
}

function vandrelStoragePut(store, path, value) {
  var s = vandrelStorage;
  if (value.contents) {
    // A file the database held is written with other bytes: the player changed the world (the
    // flight recorder's files change with every game, whatever the player does).
    var hash = vandrelStorageHash(value.contents);
    if (s.known.has(path) && s.known.get(path) !== hash && s.firstChange && !/\.vrec$/.test(path)) {
      var first = s.firstChange;
      s.firstChange = null;
      first();
    }
    s.known.set(path, hash);
  }
  store.put(value, path);
}

// Stores every change noted so far in one transaction.
function vandrelStorageStore() {
  var s = vandrelStorage;
  s.scheduled = false;
  if (s.changed.size === 0 && !s.whole) return;
  if (s.retry !== null) {
    clearTimeout(s.retry);
    s.retry = null;
  }
  if (s.database === null) {
    if (s.opening) return;
    s.opening = true;
    vandrelStorageOpen(function (error, database) {
      s.opening = false;
      if (error) {
        vandrelStorageFailed('the browser gives no storage (' + error + ')');
        return;
      }
      s.database = database;
      // Opened again: nothing says what the database still holds, so all of it is stored.
      s.whole = true;
      vandrelStorageStore();
    });
    return;
  }
  var changes = s.changed;
  var whole = s.whole;
  var scope = s.wholeScope;
  s.changed = new Map();
  s.whole = false;
  var transaction;
  try {
    transaction = s.database.transaction(s.storeName, 'readwrite');
  } catch (error) {
    // "The database connection is closing": opened again, all of it stored.
    s.database = null;
    s.whole = true;
    vandrelStorageRefused('the browser closed its storage of the world (' + error + ')');
    vandrelStorageSchedule();
    return;
  }
  s.open++;
  var started = performance.now();
  transaction.oncomplete = function () {
    s.open--;
    s.stored++;
    if (whole) s.wholeScope = s.world;
    s.commitMs.push(performance.now() - started);
    if (s.commitMs.length > 100) s.commitMs.shift();
    if (s.changed.size === 0 && !s.whole) s.refusal = '';
    vandrelStorageChanged();
  };
  transaction.onabort = function () {
    s.open--;
    // Waiting again, merged with what came since.
    changes.forEach(function (tree, path) { s.changed.set(path, s.changed.get(path) === true || tree); });
    if (whole) s.whole = true;
    vandrelStorageFailed(String(transaction.error || 'the transaction was aborted'));
  };
  try {
    var store = transaction.objectStore(s.storeName);
    if (whole && scope === s.root) {
      store.clear();
      vandrelStoragePutTree(store, s.root);
    } else if (whole) {
      // This tab's world alone, with the directories above it: another tab may play another.
      store.delete(IDBKeyRange.bound(scope + '/', scope + '0', false, true));
      store.delete(scope);
      for (var above = PATH.dirname(scope); above !== s.root && vandrelStorageIsUnder(above); above = PATH.dirname(above))
        if (vandrelStorageValue(above) !== null) vandrelStoragePut(store, above, vandrelStorageValue(above));
      vandrelStoragePutTree(store, scope);
    } else {
      changes.forEach(function (tree, path) {
        if (tree) store.delete(IDBKeyRange.bound(path + '/', path + '0', false, true));
        var value = vandrelStorageValue(path);
        if (value === null) {
          store.delete(path);
          s.known.delete(path);
        } else if (tree) {
          vandrelStoragePutTree(store, path);
        } else {
          vandrelStoragePut(store, path, value);
        }
      });
    }
    // Committed now rather than when the browser notices that nothing more comes.
    if (transaction.commit) transaction.commit();
  } catch (error) {
    try {
      transaction.abort();
    } catch (ignored) {
      // aborted already
    }
  }
  vandrelStorageChanged();
}

function vandrelStorageFailed(reason) {
  var s = vandrelStorage;
  vandrelStorageRefused(reason);
  if (s.retry === null) {
    s.retry = setTimeout(function () {
      s.retry = null;
      vandrelStorageStore();
    }, 1000);
  }
}

// From here on every change the game makes under data/ is noted.
function vandrelStorageWatch() {
  function absolute(path) {
    if (typeof path !== 'string') return '';
    return PATH.normalize(path.charAt(0) === '/' ? path : PATH.join2(FS.cwd(), path));
  }
  function watch(name, changes) {
    var original = FS[name];
    FS[name] = function () {
      var result = original.apply(this, arguments);
      changes.apply(null, arguments);
      return result;
    };
  }
  function note(path, tree) {
    var full = absolute(path);
    if (vandrelStorageIsUnder(full) && full !== vandrelStorage.root) vandrelStorageMark(full, tree);
  }
  watch('close', function (stream) {
    if (stream && stream.path && (stream.flags & 3) !== 0) note(stream.path, false);
  });
  watch('rename', function (from, to) {
    note(from, true);
    note(to, true);
  });
  watch('unlink', function (path) { note(path, false); });
  watch('rmdir', function (path) { note(path, true); });
  watch('mkdir', function (path) { note(path, false); });
  // The flight recorder's file grows once a second and is closed only when its game ends: each
  // second's blocks are stored as they come, as the desktop's reach the disk.
  watch('write', function (stream) {
    if (stream && stream.path && /\.vrec$/.test(stream.path)) note(stream.path, false);
  });
}

// Leaving the page (closing the tab, switching away on a phone, which may end it unseen):
// whatever is waiting is stored at once.
function vandrelStorageFlush() {
  if (vandrelStorage.changed.size > 0 || vandrelStorage.whole) vandrelStorageStore();
}
window.addEventListener('pagehide', vandrelStorageFlush);
document.addEventListener('visibilitychange', function () {
  if (document.visibilityState === 'hidden') vandrelStorageFlush();
});
// Closing the page while a change is not yet in the database would lose it: the browser asks.
window.addEventListener('beforeunload', function (event) {
  var s = vandrelStorage;
  if (s.open > 0 || s.changed.size > 0 || s.whole) {
    vandrelStorageFlush();
    event.preventDefault();
    event.returnValue = '';
  }
});

// Stores the world whose files memory holds in `from` (a directory outside data/, which is never
// watched) as the world `world` (its directory below root), in one transaction of a connection
// of its own, unless the database holds anything of that world already: then nothing is
// stored. callback(error, taken).
function vandrelStorageAddWorld(from, world, callback) {
  var s = vandrelStorage;
  vandrelStorageOpen(function (error, database) {
    if (error) {
      callback(error);
      return;
    }
    var taken = false;
    var transaction;
    try {
      transaction = database.transaction(s.storeName, 'readwrite');
    } catch (caught) {
      database.close();
      callback(caught);
      return;
    }
    transaction.oncomplete = function () {
      database.close();
      callback(null, false);
    };
    transaction.onabort = function () {
      database.close();
      callback(taken ? null : transaction.error || new Error('the transaction was aborted'), taken);
    };
    var store = transaction.objectStore(s.storeName);
    // The world's own entry, and what is below it (not "name-2", which sorts between).
    var counts = [store.count(world), store.count(IDBKeyRange.bound(world + '/', world + '0', false, true))];
    counts[1].onsuccess = function () {
      if (counts[0].result + counts[1].result > 0) {
        taken = true;
        transaction.abort();
        return;
      }
      (function put(memory, key) {
        var node = FS.lstat(memory);
        var value = { timestamp: new Date(node.mtime), mode: node.mode };
        if (FS.isFile(node.mode)) value.contents = FS.readFile(memory);
        store.put(value, key);
        if (!FS.isDir(node.mode)) return;
        FS.readdir(memory).forEach(function (name) {
          if (name !== '.' && name !== '..') put(PATH.join2(memory, name), PATH.join2(key, name));
        });
      })(from, world);
      if (transaction.commit) transaction.commit();
    };
  });
}
