import appIcon from '../assets/app-icon.png';
import { joinClassNames } from '../lib/classNames';
import { DashboardIcon, PerformanceIcon, ReportsIcon, SettingsIcon } from './icons';
import { UpdateNotice } from './UpdateNotice';

export type ViewId = 'dashboard' | 'performance' | 'report' | 'settings';

const MENU: { id: ViewId; label: string; Icon: typeof DashboardIcon }[] = [
  { id: 'dashboard', label: 'Dashboard', Icon: DashboardIcon },
  { id: 'performance', label: 'Performance', Icon: PerformanceIcon },
  { id: 'report', label: 'Reports', Icon: ReportsIcon },
  { id: 'settings', label: 'Settings', Icon: SettingsIcon },
];

export function Sidebar({ active, onSelect }: { active: ViewId; onSelect: (view: ViewId) => void }) {
  return (
    <aside className="flex h-full w-[190px] min-w-[190px] shrink-0 flex-col border-r border-border bg-sidebar">
      <div className="sidebar-inner flex min-h-0 flex-1 flex-col">
        <div className="macos-only h-[38px] shrink-0" />
        <div className="sidebar-brand flex items-center gap-2 px-4 pt-3 pb-3">
          <img src={appIcon} alt="" width={24} height={24} draggable={false} className="pointer-events-none size-6 rounded-md" />
          <span className="text-sm font-semibold text-ink">Pellmarsh</span>
        </div>
        <nav className="no-drag flex flex-col gap-0.5 px-2" aria-label="Views">
          {MENU.map(({ id, label, Icon }) => {
            const on = id === active;
            return (
              <button
                key={id}
                type="button"
                aria-current={on ? 'page' : undefined}
                onClick={() => onSelect(id)}
                className={joinClassNames(
                  'flex items-center gap-2.5 rounded-sm px-2.5 py-1.5 text-left text-[13px] transition outline-none',
                  on ? 'bg-accent/10 font-semibold text-accent' : 'text-muted hover:bg-well',
                )}
              >
                <Icon size={16} className={on ? 'text-accent' : 'opacity-75'} />
                {label}
              </button>
            );
          })}
        </nav>
        <div className="mt-auto">
          <UpdateNotice />
        </div>
      </div>
    </aside>
  );
}
