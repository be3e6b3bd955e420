import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { App } from './App';
import { UpdateProvider } from './providers/UpdateProvider';
import './index.css';

function applyTheme(dark: boolean) {
  const root = document.documentElement;
  root.classList.remove(dark ? 'light' : 'dark');
  root.classList.add(dark ? 'dark' : 'light');
}

// Follow the system's colour preference while the page is open.
const scheme = window.matchMedia?.('(prefers-color-scheme: dark)');
if (scheme) {
  applyTheme(scheme.matches);
  const onChange = (e: MediaQueryListEvent) => applyTheme(e.matches);
  if (typeof scheme.addEventListener === 'function') scheme.addEventListener('change', onChange);
  else scheme.addListener?.(onChange);
}
if (navigator.platform?.toLowerCase().includes('mac')) {
  document.documentElement.classList.add('platform-macos');
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <UpdateProvider>
      <App />
    </UpdateProvider>
  </StrictMode>,
);
