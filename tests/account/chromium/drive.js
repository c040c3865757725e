// Plays the user in headless Chromium over --remote-debugging-pipe (no driver library): opens the
// authorize page given as argument, fills the sign-in form, allows the consent and prints each page.
// Run by road.sh; not part of CI (Chromium is not in the package list).
const { spawn } = require('child_process');
const url = process.argv[2];
const c = spawn('chromium', ['--headless=new', '--no-sandbox', '--disable-gpu', '--remote-debugging-pipe',
  '--user-data-dir=' + process.argv[3], 'about:blank'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
const out = c.stdio[3], inp = c.stdio[4];
let id = 0, buf = '', waiters = {}, session = null;
inp.on('data', d => {
  buf += d.toString();
  let i;
  while ((i = buf.indexOf('\0')) >= 0) {
    const m = JSON.parse(buf.slice(0, i)); buf = buf.slice(i + 1);
    if (m.id && waiters[m.id]) { waiters[m.id](m); delete waiters[m.id]; }
  }
});
function send(method, params = {}, sid = session) {
  const m = { id: ++id, method, params }; if (sid) m.sessionId = sid;
  out.write(JSON.stringify(m) + '\0');
  return new Promise(r => waiters[m.id] = r);
}
const sleep = ms => new Promise(r => setTimeout(r, ms));
async function evalJs(expr) { const r = await send('Runtime.evaluate', { expression: expr, returnByValue: true }); return r.result && r.result.result && r.result.result.value; }
(async () => {
  const t = await send('Target.createTarget', { url: 'about:blank' }, null);
  const a = await send('Target.attachToTarget', { targetId: t.result.targetId, flatten: true }, null);
  session = a.result.sessionId;
  await send('Page.enable');
  await send('Page.navigate', { url });
  await sleep(1500);
  console.log('page:', await evalJs('document.title'));
  await evalJs("document.getElementById('name').value='chrome-user'; document.getElementById('password').value='chromium pass'; document.getElementById('submit').click(); 1");
  await sleep(6000);
  console.log('page:', await evalJs('document.title'));
  await evalJs("document.getElementById('allow').click(); 1");
  await sleep(2500);
  console.log('page:', await evalJs('document.querySelector("h1") && document.querySelector("h1").textContent'), await evalJs('location.origin + location.pathname'));
  c.kill();
  process.exit(0);
})();
