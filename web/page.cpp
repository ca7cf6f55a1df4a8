// The console's page, its script and its style: everything it needs is here, nothing is fetched
// from elsewhere. The script and the style are routes of their own, so that the page's
// Content-Security-Policy allows nothing inline.

#include <string>
#include <string_view>

#include "web/page.h"

namespace lumra::web {
namespace {

constexpr std::string_view kTokenMark = "@TOKEN@";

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
<main>
  <section id="stage">
    <canvas id="view" width="800" height="600"></canvas>
    <div id="figures">
      <span>Records: <b id="records">-</b></span>
      <span>Live objects: <b id="live">-</b></span>
      <span>Loaded fonts: <b id="fonts">-</b></span>
    </div>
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

constexpr std::string_view kScript = R"js("use strict";
const token = document.querySelector('meta[name="lumra-token"]').content;
const $ = (id) => document.getElementById(id);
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
    const reply = await fetch("/cue", { method: "POST", body: line,
      headers: { "X-Lumra-Token": token, "Content-Type": "text/plain; charset=utf-8" } });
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

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The view: each request waits until the canvas has changed after the frame shown.
async function follow() {
  const view = $("view");
  const context = view.getContext("2d");
  let frame = 0;
  for (;;) {
    if (document.hidden) { await sleep(500); continue; }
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
      await sleep(1000);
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
    } catch (e) {}
    await sleep(document.hidden ? 2000 : 500);
  }
}

follow();
figures();
)js";

constexpr std::string_view kStyle = R"css(  :root { color-scheme: dark; font-family: system-ui, sans-serif; }
  body { margin: 0; background: #111; color: #eee; }
  main { display: flex; flex-wrap: wrap; gap: 12px; padding: 12px; }
  #stage { flex: 1 1 480px; max-width: 960px; }
  #view { width: 100%; height: auto; aspect-ratio: 4 / 3; background: #222; display: block;
          border: 1px solid #444; }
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
)css";

}  // namespace

std::string ConsolePage(std::string_view token) {
    std::string page(kPage);
    page.replace(page.find(kTokenMark), kTokenMark.size(), token);
    return page;
}

std::string_view ConsoleScript() { return kScript; }

std::string_view ConsoleStyle() { return kStyle; }

}  // namespace lumra::web
