// The console's page, its script and its style: everything it needs is here, nothing is fetched
// from elsewhere. The script and the style are routes of their own, so that the page's
// Content-Security-Policy allows nothing inline.

#include <string>
#include <string_view>

#include "web/page.h"

namespace lumra::web {
namespace {

// Stands once in kPage, in the content of the lumra-token meta element, where ConsolePage swaps it
// for the token. Change the text in both places together. Only the first mark found is replaced,
// so another one earlier in the page would receive the token and leave the meta element with the
// bare mark, which the script would then send as its token.
constexpr std::string_view kTokenMark = "@TOKEN@";

// The script finds its elements by these ids, so renaming one means changing kScript and often
// kStyle too. It is loaded at the end of the body because it looks up the meta element and
// attaches its listeners as soon as it runs. Parts marked hidden stay so until the script has
// something to show: link when the stage is lost, showpanel when /show answers 200, showstatus
// when /status reports a show. The canvas size is only a start; follow() sets it to that of each
// picture. Event attributes or inline styles added here would be blocked by the
// Content-Security-Policy.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="lumra-token" content="@TOKEN@">
<title>lumra console</title>
<link rel="stylesheet" href="/console.css">
</head>
<body>
<div id="link" role="status" hidden></div>
<main>
  <section id="stage">
    <canvas id="view" width="800" height="600"></canvas>
    <div id="figures">
      <span>Records: <b id="records">-</b></span>
      <span>Live objects: <b id="live">-</b></span>
      <span>Loaded fonts: <b id="fonts">-</b></span>
      <span id="showstatus" hidden>Show: <b id="showfile">-</b>, standby <b id="showstandby">-</b>,
        <b id="showleft">-</b> left</span>
    </div>
  </section>
  <section id="showpanel" hidden>
    <div class="row">
      <button id="go" type="button">GO</button>
      <button id="back" type="button">back</button>
    </div>
    <p id="stages" role="status" hidden></p>
    <ol id="show" start="0"></ol>
  </section>
  <section id="side">
    <form id="cueform">
      <input id="cue" autocomplete="off" autocapitalize="off" autocorrect="off" spellcheck="false"
             placeholder="-t 'Act II' -p center -fs 64" aria-label="cue">
      <button type="submit">Send</button>
    </form>
    <div id="answer" role="status"></div>
    <div class="row">
      <button id="clear" type="button">clear</button>
      <button id="hide" type="button">hide</button>
    </div>
    <div class="row">
      <input id="savename" value="console.png" aria-label="file to save">
      <button id="save" type="button">save</button>
    </div>
    <h2>History</h2>
    <ol id="history"></ol>
  </section>
</main>
<script src="/console.js"></script>
</body>
</html>
)html";

// Three loops run side by side: follow() for the picture, figures() for the counts and
// followShow() for the cue list. The first two call lostStage() on failure and share its one
// pending promise, so a single reconnect serves both and post(). A reconnect raises starts, which
// makes follow() ask from frame 0 again. post() retries only when a 403 text begins with "no or
// another token", so the server's wording is part of the protocol. drawShow() rebuilds the list
// only when its JSON changes, and then clears drawnStandby so that the standby mark is set again
// on the new items.
constexpr std::string_view kScript = R"js("use strict";
let token = document.querySelector('meta[name="lumra-token"]').content;
const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The stage may end and start again (a crash, its service manager starting it anew), and each
// start has a token of its own. While it does not answer the page says so and asks again every
// kRetry ms; once it answers, the token is taken from its new page and the view followed again
// from the new stage's first frame. Only the page itself is asked for the token, as a reload
// would: the stage checks every action as before.
const kRetry = 250;
let reconnecting = null;
let starts = 0;  // stages met again: the view's frame count starts anew with each

function lostStage() {
  if (reconnecting) return reconnecting;
  $("link").textContent = "The stage does not answer: reconnecting\u2026";
  $("link").hidden = false;
  reconnecting = (async () => {
    for (;;) {
      try {
        const reply = await fetch("/", { cache: "no-store" });
        if (reply.status === 200) {
          const page = new DOMParser().parseFromString(await reply.text(), "text/html");
          const meta = page.querySelector('meta[name="lumra-token"]');
          if (meta) { token = meta.content; break; }
        }
      } catch (e) {}
      await sleep(kRetry);
    }
    starts += 1;
    $("link").hidden = true;
    reconnecting = null;
  })();
  return reconnecting;
}

// POSTs `body` to `path` with the page's token; a refusal of the token means that the stage has
// started again since the page last heard from it: the action is sent once more with the new one.
async function post(path, body) {
  for (let attempt = 0; ; ++attempt) {
    let reply;
    try {
      reply = await fetch(path, { method: "POST", body: body,
        headers: { "X-Lumra-Token": token, "Content-Type": "text/plain; charset=utf-8" } });
    } catch (e) {
      lostStage();
      throw e;
    }
    if (reply.status !== 403 || attempt > 0) return reply;
    if (!(await reply.clone().text()).startsWith("no or another token")) return reply;
    await lostStage();
  }
}
const sent = [];
const kHistory = 50;

// Words as a shell would quote them, for the save button's file name.
function quote(word) { return "'" + word.replace(/'/g, "'\\''") + "'"; }

// Settled while no answer is awaited: the view's next picture is decoded after the answer is shown.
let answering = Promise.resolve();

async function send(line) {
  // The history is drawn once the answer is shown: the answer comes first.
  let answered;
  answering = new Promise((done) => { answered = done; });
  let text;
  try {
    const reply = await post("/cue", line);
    text = (await reply.text()).trim();
  } catch (e) {
    text = "ERR the stage cannot be reached";
  }
  $("answer").textContent = text;
  $("answer").className = text.startsWith("OK") ? "ok" : "err";
  answered();
  requestAnimationFrame(() => remember(line));
  return text;
}

function remember(line) {
  const at = sent.indexOf(line);
  if (at >= 0) sent.splice(at, 1);
  sent.unshift(line);
  sent.length = Math.min(sent.length, kHistory);
  const list = $("history");
  list.replaceChildren(...sent.map((cue) => {
    const item = document.createElement("li");
    const again = document.createElement("button");
    again.type = "button";
    again.className = "again";
    again.textContent = cue;
    again.addEventListener("click", () => send(cue));
    item.append(again);
    return item;
  }));
}

$("cueform").addEventListener("submit", (event) => {
  event.preventDefault();
  const line = $("cue").value;
  if (line.trim() === "") return;
  send(line);
  $("cue").select();
});
$("clear").addEventListener("click", () => send("clear"));
$("hide").addEventListener("click", () => send("hide"));
$("save").addEventListener("click", () => send("-i " + quote($("savename").value) + " save"));

// The view: each request waits until the canvas has changed after the frame shown.
async function follow() {
  const view = $("view");
  const context = view.getContext("2d");
  let frame = 0;
  let start = starts;
  for (;;) {
    if (document.hidden) { await sleep(500); continue; }
    if (start !== starts) { start = starts; frame = 0; }
    try {
      const reply = await fetch("/view.jpg?after=" + frame, { cache: "no-store" });
      if (reply.status === 200) {
        const bytes = await reply.blob();
        await answering;
        const picture = await createImageBitmap(bytes);
        if (view.width !== picture.width || view.height !== picture.height) {
          view.width = picture.width;
          view.height = picture.height;
        }
        context.drawImage(picture, 0, 0);
        picture.close();
        frame = Number(reply.headers.get("X-Lumra-Frame")) || frame;
        view.dataset.frame = frame;
      } else if (reply.status !== 204) {
        await sleep(1000);
      }
    } catch (e) {
      // The view's request is always under way: a stage that ends is seen at once.
      await lostStage();
    }
  }
}

async function figures() {
  for (;;) {
    try {
      const now = await (await fetch("/status", { cache: "no-store" })).json();
      $("records").textContent = now.records;
      $("live").textContent = now.live;
      $("fonts").textContent = now.fonts;
      $("showstatus").hidden = !now.show;
      if (now.show) {
        $("showfile").textContent = now.show.file.replace(/^.*\//, "");
        $("showfile").title = now.show.file;
        $("showstandby").textContent = now.show.standby === null ? "none (ended)"
          : now.show.standby + " " + now.show.name;
        $("showleft").textContent = now.show.left;
      }
    } catch (e) {
      await lostStage();
    }
    await sleep(document.hidden ? 2000 : 500);
  }
}

// The show panel: the cue list with its standby cue, GO, back, and a click to put a cue on
// standby. Names and words go in as text, never as markup.
let drawnCues = "";
let drawnStandby;

// The broker's stages, online or not, and whether this stage has the broker.
function drawStages(broker) {
  const line = $("stages");
  line.hidden = !broker;
  if (!broker) return;
  line.textContent = !broker.joined ? "The broker is away: cues for other stages wait."
    : "Stages: " + broker.stages.map(s => s.name + (s.online ? " online" : " offline")).join(", ");
}

function drawShow(show) {
  $("showpanel").hidden = false;
  drawStages(show.broker);
  const list = $("show");
  const cues = JSON.stringify(show.cues);
  if (cues !== drawnCues) {
    drawnCues = cues;
    drawnStandby = undefined;
    list.replaceChildren(...show.cues.map((cue, index) => {
      const item = document.createElement("li");
      const pick = document.createElement("button");
      pick.type = "button";
      pick.className = "cue";
      pick.title = cue.words;
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = cue.name;
      pick.append(name);
      if (cue.stages) {
        const to = document.createElement("span");
        to.className = "why";
        to.textContent = "\u2192 " + cue.stages.join(", ");
        pick.append(to);
      }
      if (cue.error !== null) {
        item.className = "broken";
        const why = document.createElement("span");
        why.className = "why";
        why.textContent = cue.error;
        pick.title = cue.error;
        pick.append(why);
      }
      pick.addEventListener("click", () => showAction("/standby", String(index)));
      item.append(pick);
      return item;
    }));
  }
  if (show.standby === drawnStandby) return;
  drawnStandby = show.standby;
  for (const item of list.children) item.removeAttribute("aria-current");
  $("go").disabled = show.standby === null;
  if (show.standby === null) return;
  const current = list.children[show.standby];
  current.setAttribute("aria-current", "step");
  current.scrollIntoView({ block: "nearest" });
}

async function refreshShow() {
  try {
    const reply = await fetch("/show", { cache: "no-store" });
    if (reply.status === 200) drawShow(await reply.json());
    else $("showpanel").hidden = true;
  } catch (e) {}
}

async function showAction(path, body) {
  let text;
  try {
    const reply = await post(path, body || "");
    text = (await reply.text()).trim();
  } catch (e) {
    text = "ERR the stage cannot be reached";
  }
  $("answer").textContent = text;
  $("answer").className = text.startsWith("OK") ? "ok" : "err";
  await refreshShow();
  return text;
}

$("go").addEventListener("click", () => showAction("/go"));
$("back").addEventListener("click", () => showAction("/back"));

// Space is GO wherever the page has focus but in a field one types into; held down, it is one GO.
function typing(target) {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement ||
    (target instanceof HTMLElement && target.isContentEditable);
}
document.addEventListener("keydown", (event) => {
  if (event.key !== " " || typing(event.target) || $("showpanel").hidden) return;
  event.preventDefault();  // no scrolling, and no click of the button that has focus
  if (!event.repeat) showAction("/go");
});
document.addEventListener("keyup", (event) => {
  if (event.key === " " && !typing(event.target) && !$("showpanel").hidden) event.preventDefault();
});

async function followShow() {
  for (;;) {
    await refreshShow();
    await sleep(document.hidden ? 2000 : 1000);
  }
}

follow();
figures();
followShow();
)js";

// The class names ok, err, broken, cue, why and again, and aria-current, are set by the script, so
// the selectors here that use them must follow it. showpanel needs its own [hidden] rule: display:
// flex on the id would otherwise beat the browser's rule and keep it visible. Cue numbers come
// from a counter that starts at -1 and rises by one per item, so the first cue shows 0, the same
// index a click posts to /standby. The full flex-basis of .why puts a cue's stages or error on a
// line below its name.
constexpr std::string_view kStyle = R"css(  :root { color-scheme: dark; font-family: system-ui, sans-serif; }
  body { margin: 0; background: #111; color: #eee; }
  main { display: flex; flex-wrap: wrap; gap: 12px; padding: 12px; }
  #stage { flex: 1 1 480px; max-width: 960px; }
  #view { width: 100%; height: auto; aspect-ratio: 4 / 3; background: #222; display: block;
          border: 1px solid #444; }
  #link { position: sticky; top: 0; z-index: 1; padding: 10px 12px; background: #640;
          color: #fff; font-weight: bold; }
  #link[hidden] { display: none; }
  #figures { display: flex; gap: 16px; font-size: 0.9em; color: #f66; padding: 4px 0; }
  #side { flex: 1 1 280px; display: flex; flex-direction: column; gap: 8px; min-width: 260px; }
  form, .row { display: flex; gap: 6px; }
  input { flex: 1; min-width: 0; font: inherit; font-family: ui-monospace, monospace;
          padding: 10px; background: #000; color: #eee; border: 1px solid #555; border-radius: 4px; }
  button { font: inherit; padding: 10px 14px; background: #333; color: #eee; border: 1px solid #666;
           border-radius: 4px; cursor: pointer; }
  button:active { background: #555; }
  #answer { min-height: 1.4em; font-family: ui-monospace, monospace; white-space: pre-wrap; }
  #answer.ok { color: #6d6; } #answer.err { color: #f77; }
  #history { list-style: none; margin: 0; padding: 0; overflow-y: auto; max-height: 50vh; }
  #history button { width: 100%; text-align: left; font-family: ui-monospace, monospace;
                    margin-bottom: 4px; overflow-wrap: anywhere; }
  h2 { font-size: 1em; margin: 8px 0 0; color: #aaa; }
  #showpanel { flex: 1 1 280px; display: flex; flex-direction: column; gap: 8px; min-width: 260px; }
  #showpanel[hidden], #showstatus[hidden] { display: none; }
  #go { flex: 1; font-size: 1.4em; font-weight: bold; background: #264; border-color: #4a8; }
  #go:disabled { opacity: 0.4; }
  #show { margin: 0; padding: 0; list-style: none; overflow-y: auto; max-height: 45vh;
          counter-reset: cue -1; }
  #show li { counter-increment: cue; }
  #show .cue { width: 100%; text-align: left; margin-bottom: 4px; display: flex; gap: 8px;
               flex-wrap: wrap; overflow-wrap: anywhere; }
  #show .cue::before { content: counter(cue); color: #888; min-width: 2em; }
  #show li[aria-current="step"] .cue { background: #543; border-color: #fc6; }
  #show li.broken .cue { color: #f99; border-style: dashed; }
  #show .why { flex-basis: 100%; font-size: 0.85em; font-family: ui-monospace, monospace; }
)css";

}  // namespace

// Each call makes a page of its own, so the token of one never shows up in kPage or in another's
// copy. The token goes in as it stands, with no HTML escaping, and sits between double quotes in
// the content attribute: it must hold no double quote, which would end the attribute early and
// leave the script with a shortened token. The script reads it when it starts and again from a
// fresh page after a reconnect.
std::string ConsolePage(std::string_view token) {
    // The copy is needed because kPage is a constexpr view of a literal, which cannot be edited in
    // place.
    std::string page(kPage);
    // With the token "abc", content="@TOKEN@" becomes content="abc": the seven characters of the
    // mark go and three come in, and the rest of the page moves up by four. The size of the token
    // is free, since replace grows or shrinks the string. The mark must be present: without it
    // find gives npos, and replace throws std::out_of_range for a position past the end. The token
    // itself is not searched, so it may contain any text that suits the attribute.
    page.replace(page.find(kTokenMark), kTokenMark.size(), token);
    return page;
}

std::string_view ConsoleScript() { return kScript; }

// Like the script, a view of a literal that lives as long as the module and is the same on every
// call. Nothing is filled in here, so a style that depends on the state of the show has to go
// through a class or attribute that the script sets.
std::string_view ConsoleStyle() { return kStyle; }

}  // namespace lumra::web
