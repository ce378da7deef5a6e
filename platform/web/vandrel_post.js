// The last line of vandrel.js: the page (index.html) runs the script and then looks for
// this, so that a file cut short or damaged on its way says so instead of loading for ever.
window.vandrelScriptWhole = true;
