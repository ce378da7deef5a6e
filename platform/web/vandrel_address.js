// The page's address, read before the game starts (the other page scripts come after this):
//   ?world=NAME&seed=N   play the world NAME, made with the seed N if it is new (the game's
//                        own --world and --seed, refused by the game as on the desktop);
//   ?replay=URL          replay the recording at URL (relative to the page) instead of playing;
//   ?replay              the same, with a recording the player picks from a file.
// A value with a control character in it is refused here, before anything starts: the game
// takes its arguments as C strings, where a NUL would cut one short unseen.
// A replay runs in a scratch directory of the game's in the page's memory: the world kept in the
// browser's storage is neither loaded nor touched, and no tab's world is held. The replay's line
// (frames, the player's cell, the digest, the verdict) shows in the panel and the console.
var vandrelAddress = (function () {
  var parameters = new URLSearchParams(window.location.search);
  var address = {
    world: parameters.get('world'),
    seed: parameters.get('seed'),
    replay: parameters.get('replay'), // null: no replay; '': pick a file
    refusal: '',
  };
  ['world', 'seed', 'replay'].forEach(function (name) {
    var value = address[name];
    if (address.refusal || value === null || !/[\u0000-\u001f\u007f-\u009f]/.test(value)) return;
    // In the words of the game's own refusal of its command line.
    address.refusal = 'The page\'s address gives ' + name + '= with a control character in it (' +
      JSON.stringify(value).slice(1, -1) + '). Change the page\'s address and load it again: ?world=NAME with ' +
      'one plain name (no \'/\', not starting with \'.\'), &seed=N with a whole number, or ?replay=URL.';
  });
  return address;
})();

// Where the page puts the recording for the game: under its own name (the URL's last part, or
// the picked file's), so that what the game says of it names the player's file.
function vandrelReplayPath(name) {
  var plain = String(name || '').replace(/[\u0000-\u001f\u007f-\u009f/]/g, '');
  if (plain === '' || plain === '.' || plain === '..' || plain.charAt(0) === '-') plain = 'recording.vrec';
  // Beside the runtime's own directories at the root, never over one of them.
  if (FS.analyzePath('/' + plain).exists) plain = 'recording-' + plain;
  return '/' + plain;
}

function vandrelAddressStatus(text, refused) {
  var status = document.getElementById('status');
  if (!status) return;
  status.textContent = text;
  status.className = refused ? 'refused' : '';
}

Module['arguments'] = [];
if (vandrelAddress.replay === null) {
  if (vandrelAddress.world !== null) Module['arguments'].push('--world=' + vandrelAddress.world);
  if (vandrelAddress.seed !== null) Module['arguments'].push('--seed=' + vandrelAddress.seed);
}

// The recording into the game's file system before the game starts: fetched, or picked.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  if (vandrelAddress.refusal) {
    // Nothing starts: the game never runs, the browser's storage is never opened.
    addRunDependency('vandrel-refused-address');
    vandrelAddressStatus(vandrelAddress.refusal, true);
    return;
  }
  if (vandrelAddress.replay === null) return;
  addRunDependency('vandrel-recording');
  function take(bytes, name) {
    var path = vandrelReplayPath(name);
    FS.writeFile(path, new Uint8Array(bytes));
    Module['arguments'].push('--replay=' + path.slice(1));
    vandrelAddressStatus('Replaying the recording...', false);
    removeRunDependency('vandrel-recording');
  }
  if (vandrelAddress.replay !== '') {
    var url = vandrelAddress.replay;
    vandrelAddressStatus('Loading the recording ' + url + '...', false);
    fetch(url, { credentials: 'same-origin' }).then(function (response) {
      if (!response.ok) throw new Error('HTTP ' + response.status + ' ' + response.statusText);
      return response.arrayBuffer();
    }).then(function (bytes) {
      var last = url.replace(/[?#].*$/, '').split('/').pop();
      try { last = decodeURIComponent(last); } catch (error) { /* kept as written */ }
      take(bytes, last);
    }, function (error) {
      vandrelAddressStatus('The recording ' + url + ' could not be loaded (' + error + ')', true);
    });
    return;
  }
  var status = document.getElementById('status');
  var picker = document.createElement('input');
  picker.type = 'file';
  picker.id = 'replay-file';
  picker.accept = '.vrec';
  picker.addEventListener('change', function () {
    if (!picker.files || picker.files.length === 0) return;
    var file = picker.files[0];
    file.arrayBuffer().then(function (bytes) { take(bytes, file.name); }, function (error) {
      vandrelAddressStatus('The recording could not be read (' + error + ')', true);
    });
  });
  vandrelAddressStatus('Pick a recording to replay (a .vrec file): ', false);
  if (status) status.appendChild(picker);
});
