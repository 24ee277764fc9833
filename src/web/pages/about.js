// The about view, shared by the settings page's About tab and the standalone
// about page: filling it from the about record, the update button, and the
// update events that drive its progress box and message. Loaded after the
// page kit; the page calls aboutInit once its elements exist.
"use strict";

var ABOUT_FALLBACK_UPDATE = "Check for updates";

// What the view shows for an about record (null or {} when mivraAbout failed).
function aboutView(rec) {
  rec = rec || {};
  return {
    icon: rec.icon || "",
    name: rec.name || "Mivra",
    tagline: rec.tagline || "",
    version: "v" + (rec.version || ""),
    madeIn: rec.madeIn || "",
    update: rec.update || ABOUT_FALLBACK_UPDATE,
    features: Array.isArray(rec.features) ? rec.features.slice() : [],
    title: rec.title || "About",
    // Set in the package's build, which the package manager updates: shown
    // in place of the update button.
    packaged: rec.packaged || "",
  };
}

// The progress text of a start or progress event: the percentage (with the
// speed) when the size is known, else the speed alone, else nothing.
function updateProgressText(ev) {
  if (Number(ev.total) > 0) {
    var text = (Number(ev.pct) || 0) + "%";
    return ev.speed ? text + " \u00b7 " + ev.speed : text;
  }
  return ev.speed || "";
}

// What the progress line shows: the event's message and its progress text.
function updateMetaText(ev) {
  return [ev.message || "", updateProgressText(ev)].filter(function (part) { return part !== ""; }).join(" ");
}

function fillAbout(rec) {
  var v = aboutView(rec);
  if (v.icon) $("logo").src = v.icon;
  else $("logo").removeAttribute("src");
  $("name").textContent = v.name;
  $("tagline").textContent = v.tagline;
  $("version").textContent = v.version;
  $("madeIn").textContent = v.madeIn;
  var button = $("update");
  button.textContent = v.update;
  button.dataset.label = v.update;
  button.hidden = v.packaged !== "";
  if (v.packaged) {
    var msg = $("updateMsg");
    msg.textContent = v.packaged;
    msg.classList.remove("err");
    msg.classList.add("show");
  }
  var list = $("features");
  list.textContent = "";
  v.features.forEach(function (f) {
    var li = document.createElement("li");
    li.textContent = f;
    list.appendChild(li);
  });
  return v;
}

function restoreUpdateButton() {
  var button = $("update");
  button.textContent = button.dataset.label || ABOUT_FALLBACK_UPDATE;
  button.disabled = false;
  button.hidden = false;
}

async function startUpdate(force) {
  var button = $("update");
  if (!button.dataset.label) button.dataset.label = button.textContent;
  button.disabled = true;
  var msg = $("updateMsg");
  msg.classList.remove("show", "err");
  msg.textContent = "";
  $("updBox").hidden = true;
  button.textContent = "";
  var spinner = document.createElement("span");
  spinner.className = "btn-spinner";
  button.appendChild(spinner);
  var answer = "";
  try {
    // Missing until the program can update itself: that counts as failing.
    answer = await window.mivraCheckUpdate(force);
  } catch (e) {
    answer = "";
  }
  // "busy": an earlier attempt runs, and its events go to whoever started it.
  if (answer !== "started") restoreUpdateButton();
}

function handleUpdateEvent(ev) {
  ev = ev || {};
  var button = $("update");
  var box = $("updBox");
  var msg = $("updateMsg");
  if (ev.phase === "start" || ev.phase === "progress") {
    button.hidden = true;
    button.disabled = true;
    box.hidden = false;
    $("updFill").style.width = (Number(ev.pct) || 0) + "%";
    $("updMeta").textContent = updateMetaText(ev);
    msg.classList.remove("show");
  } else if (ev.phase === "restart") {
    button.hidden = true;
    box.hidden = false;
    $("updFill").style.width = "100%";
    $("updMeta").textContent = ev.message || "";
  } else {
    box.hidden = true;
    restoreUpdateButton();
    msg.textContent = ev.message || "";
    msg.classList.toggle("err", ev.status === "error");
    msg.classList.add("show");
  }
}

function aboutInit() {
  $("update").addEventListener("click", function (e) {
    startUpdate(!!e.shiftKey);
  });
  window.mivraUpdateEvent = handleUpdateEvent;
}
