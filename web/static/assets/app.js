// A small page that shows what the program answers, until the dashboard
// arrives: a few commands, and the events the program sends.
const bridge = window.__PELLMARSH__;

function show(id, text, failed = false) {
  const el = document.getElementById(id);
  el.textContent = text;
  el.className = failed ? 'error' : '';
}

async function load(id, command, format) {
  try {
    show(id, format(await bridge.invoke(command)));
  } catch (e) {
    show(id, String(e), true);
  }
}

function refresh() {
  load('tracking', 'get_tracking_status', (s) => (s.is_tracking ? 'Tracking active' : 'Tracking paused'));
  load('goal', 'get_app_settings', (s) => s.goal);
  load('db', 'get_db_health', (h) =>
    h.repaired_this_session ? `Repaired this session (backup: ${h.corrupted_backup_path ?? 'none'})` : 'Healthy');
}

function logEvent(e) {
  const item = document.createElement('li');
  item.textContent = `${new Date().toLocaleTimeString()} ${e.event} ${JSON.stringify(e.payload)}`;
  document.getElementById('events').prepend(item);
}

if (!bridge) {
  show('status', 'Open this page from the program.', true);
} else {
  show('status', `window ${bridge.windowLabel}`);
  refresh();
  setInterval(refresh, 5000);
  document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && refresh());
  for (const name of ['tracking-status-changed', 'screen-capture-permission-changed',
                      'llm-classification-failed', 'llm-classification-recovered']) {
    bridge.listen(name, logEvent).catch((e) => console.error(e));
  }
}
