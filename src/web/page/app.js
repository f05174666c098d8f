// The shop floor at a glance: polls the server's API and shows the machines, their programs and
// the log. No library, nothing from the internet. Texts from the server go in as text, never as
// markup.
"use strict";

const POLL_MS = 1500;
const TOKEN_KEY = "dorvane.token";
let chosen = null;       // the machine whose programs are shown
let machineNames = [];
let pollTimer = null;
let polling = false;     // a poll is under way: never a second one beside it
let pollAgain = false;   // something changed while it ran: poll again at once after it
let lastSeen = {};       // each machine's last transfer time, to refresh its programs
let changesOf = {};      // each machine's programs changed at the machine, by their ref
let shownHistory = null; // { machine, name, ref } of the history shown

const $ = (id) => document.getElementById(id);

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}

function token() { return sessionStorage.getItem(TOKEN_KEY) || ""; }

function bytesText(n) {
  if (n < 1024) return n + " bytes";
  if (n < 1024 * 1024) return (n / 1024).toFixed(1) + " KB";
  return (n / 1024 / 1024).toFixed(1) + " MB";
}

function timeText(iso) {
  if (!iso) return "";
  const t = new Date(iso);
  if (isNaN(t)) return iso;
  const today = new Date().toDateString() === t.toDateString();
  return today ? t.toLocaleTimeString() : t.toLocaleString();
}

async function api(path, options) {
  const response = await fetch(path, Object.assign({ cache: "no-store" }, options || {}));
  let body = null;
  const type = response.headers.get("Content-Type") || "";
  if (type.startsWith("application/json")) body = await response.json();
  if (!response.ok) {
    const why = body && body.error ? body.error : response.status + " " + response.statusText;
    throw new Error(why);
  }
  return body;
}

function changeHeaders(extra) {
  return Object.assign({ Authorization: "Bearer " + token() }, extra || {});
}

// A port's problem as the page shows it: the hint for the command line means nothing here.
function portProblem(detail) {
  return String(detail || "").replace(/\s*"dorvane ports" lists[^]*$/, "");
}

function percent(m) {
  return m.total > 0 ? Math.min(100, Math.floor(100 * m.bytes / m.total)) : null;
}

// What a machine is doing, in plain words.
function nowText(m) {
  const p = percent(m);
  switch (m.state) {
    case "listening": return "Waiting for the control";
    case "receiving": return "Receiving from the control: " + bytesText(m.bytes);
    case "sending": return "Sending " + m.detail + ": " + bytesText(m.bytes) + (p === null ? "" : " (" + p + " %)");
    default: return "Port problem: " + portProblem(m.detail);
  }
}

// The machines summed up: how many are down, receiving, sending, idle.
function showSummary(list) {
  const count = { down: 0, receiving: 0, sending: 0, listening: 0 };
  for (const m of list) count[m.state in count ? m.state : "down"]++;
  const summary = $("summary");
  summary.replaceChildren();
  for (const [state, word] of [["down", "down"], ["receiving", "receiving"], ["sending", "sending"], ["listening", "idle"]]) {
    const item = el("span", count[state] + " " + word, "count " + state + (count[state] ? "" : " none"));
    summary.append(item);
  }
}

function lastText(last) {
  if (!last) return "none yet";
  const what = { received: "Received", sent: "Sent", request: "Asked for", error: "Failed" }[last.direction]
    || last.direction;
  const file = last.file ? " " + last.file.split("/").pop() : "";
  return what + file + " (" + bytesText(last.bytes) + ") at " + timeText(last.time) + ": " + last.result;
}

// "#machine=NAME" opens that machine's programs once it is listed, at start and whenever the
// address's hash changes; "&history=REF" that program's history too, and "&compare=FROM,TO" the
// comparison of two of its versions.
function hashParam(key) { return new URLSearchParams(location.hash.slice(1)).get(key); }
function hashMachine() { return hashParam("machine"); }
let wanted = hashMachine();
let wantedHistory = hashParam("history");
let wantedCompare = hashParam("compare");

function showMachines(list) {
  const body = $("machines").tBodies[0];
  body.replaceChildren();
  for (const m of list) {
    const row = el("tr");
    row.dataset.machine = m.name;
    row.dataset.state = m.state;
    if (m.name === chosen) row.classList.add("chosen");
    const name = el("td");
    name.append(el("div", m.name, "name"), el("div", m.port, "port"));
    const state = el("td");
    state.append(el("span", m.state, "state " + m.state));
    state.append(el("div", "since " + timeText(m.since), "quiet"));
    const now = el("td");
    now.append(el("div", nowText(m), m.state === "down" ? "bad now" : "now"));
    if (m.state === "receiving" || m.state === "sending") {
      const p = el("progress");
      p.title = bytesText(m.bytes);
      if (percent(m) !== null) { p.max = 100; p.value = percent(m); }
      now.append(p);
    }
    const changes = m.changes || [];
    if (changes.length) {
      const mark = el("span", changes.length === 1 ? "changed at the machine" : changes.length + " changed at the machine", "changed");
      mark.title = changes.map((c) => c.name + ": " + c.text).join("\n");
      name.firstChild.append(mark);
    }
    const last = el("td", lastText(m.last), "last" + (m.last && m.last.direction === "error" ? " bad" : ""));
    row.append(name, state, now, last);
    row.addEventListener("click", () => choose(m.name));
    body.append(row);
  }
  showSummary(list);
  // A mark that came or went: the programs show it.
  const changes = {};
  for (const m of list) changes[m.name] = Object.fromEntries((m.changes || []).map((c) => [c.ref, c]));
  const marks = (n) => JSON.stringify(Object.keys(changes[n] || {}).sort());
  const marksMoved = chosen && marks(chosen) !== JSON.stringify(Object.keys(changesOf[chosen] || {}).sort());
  changesOf = changes;
  if (marksMoved) showPrograms();
  const names = list.map((m) => m.name);
  if (wanted && names.includes(wanted)) {
    choose(wanted);
    if (wantedHistory) openWantedHistory(wanted, wantedHistory, wantedCompare);
    wanted = wantedHistory = wantedCompare = null;
  }
  // A machine that stored or sent a program since: its list is read again.
  for (const m of list) {
    const seen = m.last ? m.last.time + m.last.file : "";
    if (m.name === chosen && lastSeen[m.name] !== undefined && lastSeen[m.name] !== seen) showPrograms();
    lastSeen[m.name] = seen;
  }
  if (names.join("\n") !== machineNames.join("\n")) {
    machineNames = names;
    const select = $("logMachine");
    const keep = select.value;
    select.replaceChildren(el("option", "all machines"));
    select.options[0].value = "";
    for (const n of names) {
      const o = el("option", n);
      o.value = n;
      select.append(o);
    }
    select.value = names.includes(keep) ? keep : "";
  }
}

function showLog(rows, older) {
  $("logOlder").hidden = !older;
  const body = $("log").tBodies[0];
  body.replaceChildren();
  for (const r of rows) {
    const row = el("tr");
    row.append(el("td", r.time), el("td", r.machine), el("td", r.direction, r.direction === "error" ? "bad" : ""),
      el("td", r.file), el("td", r.bytes, "num"), el("td", r.result));
    body.append(row);
  }
}

// One poll at a time: a poll asked for while one runs comes right after it.
function pollNow() {
  if (polling) { pollAgain = true; return; }
  clearTimeout(pollTimer);
  poll();
}

async function poll() {
  polling = true;
  pollAgain = false;
  try {
    const machine = $("logMachine").value;
    const logPath = "/api/log?limit=200" + (machine ? "&machine=" + encodeURIComponent(machine) : "");
    const [machines, log] = await Promise.all([api("/api/machines"), fetch(logPath, { cache: "no-store" })]);
    if (!log.ok) throw new Error("the log: " + log.status + " " + log.statusText);
    showMachines(machines);
    showLog(await log.json(), log.headers.get("X-Older-Lines") === "yes");
    $("problem").hidden = true;
    document.body.classList.remove("stale");
    $("updated").textContent = "updated " + new Date().toLocaleTimeString();
  } catch (e) {
    // What is shown is from the last answer: every state is marked as such.
    $("problem").textContent = "The server does not answer: " + e.message + ". What is shown is from the last answer.";
    $("problem").hidden = false;
    document.body.classList.add("stale");
  } finally {
    polling = false;
    pollTimer = setTimeout(poll, pollAgain ? 0 : POLL_MS);
  }
}

function programPath(machine, ref) {
  return "/api/machines/" + encodeURIComponent(machine) + "/programs" + (ref ? "/" + ref : "");
}

async function showPrograms() {
  if (!chosen) return;
  const body = $("programs").tBodies[0];
  let list;
  try {
    list = await api(programPath(chosen));
  } catch (e) {
    $("programsMessage").textContent = e.message;
    return;
  }
  body.replaceChildren();
  for (const p of list) {
    const row = el("tr");
    const link = el("a", p.name);
    link.href = programPath(chosen, p.ref);
    link.download = p.name;
    const name = el("td");
    name.append(link);
    const change = (changesOf[chosen] || {})[p.ref];
    if (change) {
      const mark = el("span", change.text, "changed");
      mark.title = "Open the comparison to see what changed";
      name.append(mark);
    }
    const actions = el("td");
    const versions = el("button", "History");
    versions.type = "button";
    versions.addEventListener("click", () => showHistory(chosen, p.name, p.ref));
    actions.append(versions);
    if (token()) {
      const send = el("button", "Send to machine");
      send.type = "button";
      send.addEventListener("click", () => sendProgram(p.name, p.ref));
      actions.append(send);
    }
    row.append(name, el("td", bytesText(p.size), "num"), el("td", timeText(p.modified)), actions);
    body.append(row);
  }
  if (list.length === 0) {
    const row = el("tr");
    row.append(el("td", "No programs in this folder.", "quiet"));
    body.append(row);
  }
}

function historyPath(h, rest) {
  return programPath(h.machine, h.ref) + "/" + rest;
}

// The versions of a program, newest first: when and whence each came, its size; two of them
// chosen for the comparison, an older one made current again with the token.
async function showHistory(machine, name, ref) {
  const h = { machine, name, ref };
  const again = shownHistory && shownHistory.machine === machine && shownHistory.ref === ref;
  shownHistory = h;
  history.replaceState(null, "", "#machine=" + encodeURIComponent(machine) + "&history=" + encodeURIComponent(ref));
  $("historyOf").textContent = name + " on " + machine;
  $("historyPanel").hidden = false;
  if (!again) {
    $("diffBox").hidden = true;
    $("compareSummary").textContent = "";
  }
  let versions;
  try {
    versions = await api(historyPath(h, "history"));
  } catch (e) {
    $("historyMessage").textContent = e.message;
    return;
  }
  if (shownHistory !== h) return;
  const body = $("history").tBodies[0];
  const picked = { from: pickedVersion("from"), to: pickedVersion("to") };
  body.replaceChildren();
  // What a change compares: the version sent and the one punched back.
  const change = (changesOf[machine] || {})[ref];
  const bySha = (sha) => versions.find((v) => sha && v.sha256 === sha);
  const fromDefault = again && picked.from ? picked.from
    : ((change && bySha(change.sentSha256)) || versions[1] || versions[0] || {}).id;
  const toDefault = again && picked.to ? picked.to
    : ((change && bySha(change.storedSha256)) || versions[0] || {}).id;
  for (const v of versions) {
    const row = el("tr");
    row.dataset.version = v.id;
    if (v.id === "current") row.classList.add("current");
    const pick = (side, checked) => {
      const cell = el("td");
      const input = el("input");
      input.type = "radio";
      input.name = side;
      input.value = v.id;
      input.checked = checked;
      input.setAttribute("aria-label", side + " " + v.id);
      cell.append(input);
      return cell;
    };
    const link = el("a", v.id === "current" ? "current" : v.id);
    link.href = historyPath(h, "history/" + encodeURIComponent(v.id));
    link.download = name;
    const id = el("td");
    id.append(link);
    const source = el("td", v.source || "unknown", v.source ? "source" : "source quiet");
    for (const s of v.sends || []) source.append(el("div", s.source + " at " + timeText(s.time), "quiet"));
    const actions = el("td");
    if (token() && v.id !== "current") {
      const restore = el("button", "Restore");
      restore.type = "button";
      restore.addEventListener("click", () => restoreVersion(h, v.id));
      actions.append(restore);
    }
    row.append(pick("from", v.id === fromDefault), pick("to", v.id === toDefault), id,
      el("td", timeText(v.time)), source, el("td", bytesText(v.size), "num"), actions);
    body.append(row);
  }
  if (!token()) $("historyMessage").textContent = "Enter the token above to restore a version.";
  else if (!again) $("historyMessage").textContent = "";
}

async function openWantedHistory(machine, ref, compare) {
  let name = ref;
  try { name = decodeURIComponent(ref); } catch (e) { /* a name that is not UTF-8: its ref */ }
  await showHistory(machine, name, ref);
  const [from, to] = (compare || "").split(",");
  if (!from || !to) return;
  for (const [side, id] of [["from", from], ["to", to]]) {
    const input = document.querySelector('#history input[name="' + side + '"][value="' + CSS.escape(id) + '"]');
    if (input) input.checked = true;
  }
  compareChosen();
}

function refreshHistory() {
  if (shownHistory) showHistory(shownHistory.machine, shownHistory.name, shownHistory.ref);
}

function pickedVersion(side) {
  const input = document.querySelector('#history input[name="' + side + '"]:checked');
  return input ? input.value : null;
}

// The two chosen versions compared, their changed lines highlighted.
async function compareChosen() {
  const h = shownHistory;
  const from = pickedVersion("from");
  const to = pickedVersion("to");
  if (!h || !from || !to) return;
  const query = "compare?from=" + encodeURIComponent(from) + "&to=" + encodeURIComponent(to) +
    ($("lineEnds").checked ? "&lineEnds=1" : "");
  $("compareSummary").textContent = "comparing…";
  $("compare").disabled = true;
  let diff;
  try {
    diff = await api(historyPath(h, query), { headers: { Accept: "application/json" } });
  } catch (e) {
    $("compareSummary").textContent = e.message;
    $("diffBox").hidden = true;
    return;
  } finally {
    $("compare").disabled = false;
  }
  if (shownHistory !== h) return;
  $("compareSummary").textContent = diff.same ? from + " and " + to + " are the same"
    : from + " → " + to + ": +" + diff.added + " −" + diff.removed + " lines";
  const body = $("diff").tBodies[0];
  body.replaceChildren();
  for (const hunk of diff.hunks) {
    const head = el("tr", undefined, "hunk");
    const cell = el("td", "@@ −" + hunk.oldStart + "," + hunk.oldCount + " +" + hunk.newStart + "," + hunk.newCount + " @@");
    cell.colSpan = 3;
    head.append(cell);
    body.append(head);
    for (const line of hunk.lines) {
      const kind = line.kind === "-" ? "del" : line.kind === "+" ? "add" : "same";
      const row = el("tr", undefined, kind);
      row.append(el("td", line.oldLine || "", "ln"), el("td", line.newLine || "", "ln"), el("td", line.text, "text"));
      body.append(row);
    }
  }
  $("diffBox").hidden = diff.same;
  // Opening the comparison takes a machine's mark away.
  pollNow();
}

async function restoreVersion(h, id) {
  if (!confirm("Make version " + id + " of " + h.name + " the current one?\nThe current one goes to Backup/.")) return;
  try {
    const answer = await api(historyPath(h, "history/" + encodeURIComponent(id) + "/restore"),
      { method: "POST", headers: changeHeaders() });
    $("historyMessage").textContent = h.name + " restored from " + id + (answer.backup ? "; the old one is in Backup/" + answer.backup : "") + ".";
  } catch (e) {
    $("historyMessage").textContent = "Not restored: " + e.message;
    return;
  }
  pollNow();
  showPrograms();
  showHistory(h.machine, h.name, h.ref);
}

function choose(name) {
  chosen = name;
  if (hashMachine() !== name) history.replaceState(null, "", "#machine=" + encodeURIComponent(name));
  $("programsOf").textContent = name;
  $("programsPanel").hidden = false;
  $("programsMessage").textContent = "";
  for (const row of $("machines").tBodies[0].rows) row.classList.toggle("chosen", row.dataset.machine === name);
  showUploadState();
  showPrograms();
}

function showUploadState() {
  const can = token() !== "";
  $("drop").hidden = !can;
  $("programsMessage").textContent = can ? "" : "Enter the token above to upload and send programs.";
}

async function sendProgram(file, ref) {
  const machine = chosen;
  const text = prompt("Send " + file + " to " + machine + " once its control reads.\nFrom block (empty: the whole program):", "");
  if (text === null) return;
  // The name's bytes as the list gave them: a name that is not UTF-8 is sent too.
  const body = { ref };
  if (text.trim() !== "") {
    const n = Number(text.trim().replace(/^[Nn]/, ""));
    if (!Number.isInteger(n) || n < 0) { $("programsMessage").textContent = "A block is a whole number, such as 30 or N30."; return; }
    body.fromBlock = n;
  }
  try {
    await api("/api/machines/" + encodeURIComponent(machine) + "/send",
      { method: "POST", headers: changeHeaders({ "Content-Type": "application/json" }), body: JSON.stringify(body) });
    $("programsMessage").textContent = file + " goes to " + machine + " as soon as the control reads.";
  } catch (e) {
    $("programsMessage").textContent = "Not sent: " + e.message;
  }
  pollNow();
  showPrograms();
}

async function upload(files) {
  for (const f of files) {
    try {
      const answer = await api(programPath(chosen, encodeURIComponent(f.name)),
        { method: "PUT", headers: changeHeaders({ "Content-Type": "application/octet-stream" }), body: f });
      $("programsMessage").textContent = answer.name + " stored" + (answer.backup ? "; the old one is in Backup/" + answer.backup : "") + ".";
    } catch (e) {
      $("programsMessage").textContent = f.name + " not stored: " + e.message;
    }
  }
  pollNow();
  showPrograms();
}

function setUpToken() {
  const input = $("token");
  const shown = () => { $("tokenForget").hidden = token() === ""; input.value = ""; input.placeholder = token() ? "token in use" : "WebToken"; };
  $("tokenForm").addEventListener("submit", (e) => {
    e.preventDefault();
    if (input.value) sessionStorage.setItem(TOKEN_KEY, input.value);
    shown(); showUploadState(); showPrograms(); refreshHistory();
  });
  $("tokenForget").addEventListener("click", () => { sessionStorage.removeItem(TOKEN_KEY); shown(); showUploadState(); showPrograms(); refreshHistory(); });
  shown();
}

function setUpUpload() {
  const drop = $("drop");
  drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (e) => { e.preventDefault(); drop.classList.remove("over"); upload(e.dataTransfer.files); });
  $("picker").addEventListener("change", (e) => { upload(e.target.files); e.target.value = ""; });
  $("programsClose").addEventListener("click", () => {
    chosen = null; $("programsPanel").hidden = true; history.replaceState(null, "", location.pathname);
  });
  $("logMachine").addEventListener("change", pollNow);
  $("compare").addEventListener("click", compareChosen);
  $("historyClose").addEventListener("click", () => {
    shownHistory = null; $("historyPanel").hidden = true;
    if (chosen) history.replaceState(null, "", "#machine=" + encodeURIComponent(chosen));
  });
  window.addEventListener("hashchange", () => {
    const name = hashMachine();
    if (name && (name !== chosen || hashParam("history"))) {
      wanted = name; wantedHistory = hashParam("history"); wantedCompare = hashParam("compare"); pollNow();
    }
  });
}

setUpToken();
setUpUpload();
poll();
