// The page's address, read before the game starts (the other page scripts come after this):
//   ?world=NAME&seed=N   play the world NAME, made with the seed N if it is new (the game's
//                        own --world and --seed, refused by the game as on the desktop);
//   ?replay=URL          replay the recording at URL (relative to the page) instead of playing;
//   ?replay              the same, with a recording the player picks from a file.
// A replay runs in a scratch directory of the game's in the page's memory: the world kept in the
// browser's storage is neither loaded nor touched, and no tab's world is held. The replay's line
// (frames, the player's cell, the digest, the verdict) shows in the panel and the console.
var vandrelAddress = (function () {
  var parameters = new URLSearchParams(window.location.search);
  return {
    world: parameters.get('world'),
    seed: parameters.get('seed'),
    replay: parameters.get('replay'), // null: no replay; '': pick a file
  };
})();

// Where the page puts the recording for the game.
var vandrelReplayPath = '/replay.vrec';

Module['arguments'] = [];
if (vandrelAddress.replay !== null) {
  Module['arguments'].push('--replay=' + vandrelReplayPath);
} else {
  if (vandrelAddress.world !== null) Module['arguments'].push('--world=' + vandrelAddress.world);
  if (vandrelAddress.seed !== null) Module['arguments'].push('--seed=' + vandrelAddress.seed);
}

function vandrelAddressStatus(text, refused) {
  var status = document.getElementById('status');
  if (!status) return;
  status.textContent = text;
  status.className = refused ? 'refused' : '';
}

// The recording into the game's file system before the game starts: fetched, or picked.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  if (vandrelAddress.replay === null) return;
  addRunDependency('vandrel-recording');
  function take(bytes) {
    FS.writeFile(vandrelReplayPath, new Uint8Array(bytes));
    vandrelAddressStatus('Replaying the recording...', false);
    removeRunDependency('vandrel-recording');
  }
  if (vandrelAddress.replay !== '') {
    vandrelAddressStatus('Loading the recording ' + vandrelAddress.replay + '...', false);
    fetch(vandrelAddress.replay, { credentials: 'same-origin' }).then(function (response) {
      if (!response.ok) throw new Error('HTTP ' + response.status + ' ' + response.statusText);
      return response.arrayBuffer();
    }).then(take, function (error) {
      vandrelAddressStatus('The recording ' + vandrelAddress.replay + ' could not be loaded (' + error + ')', true);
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
    picker.files[0].arrayBuffer().then(take, function (error) {
      vandrelAddressStatus('The recording could not be read (' + error + ')', true);
    });
  });
  vandrelAddressStatus('Pick a recording to replay (a .vrec file): ', false);
  if (status) status.appendChild(picker);
});
