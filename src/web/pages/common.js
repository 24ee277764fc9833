// The page kit every page loads before its own script: a short element lookup
// and the boot protocol that ends the loading state and tells the native side
// that the page is up.
"use strict";

function $(id) {
  return document.getElementById(id);
}

// Runs the page's initializer and then, whether it finished or failed, shows
// the page, fires "mivra-ready" and calls the native mivraReady. A failure of
// the initializer is left to surface as the failure of this call, after the
// page has become visible, so a broken step never leaves a blank window.
async function mivraBoot(init) {
  try {
    await init();
  } finally {
    document.body.classList.remove("loading");
    window.dispatchEvent(new Event("mivra-ready"));
    // Its answer carries nothing; a rejection must not replace the init's.
    window.mivraReady().catch(function () {});
  }
}
