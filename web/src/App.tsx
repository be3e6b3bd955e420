import { useState } from 'react';

import { AppHeader } from './components/AppHeader';
import { LlmClassificationErrorBanner, ScreenCapturePermissionBanner } from './components/Banners';
import { Sidebar, type ViewId } from './components/Sidebar';
import { joinClassNames } from './lib/classNames';
import { LlmClassificationErrorProvider } from './providers/LlmClassificationErrorProvider';
import { PerformanceDashboardProvider } from './providers/PerformanceDashboardProvider';
import { ReportGenerationProvider } from './providers/ReportGenerationProvider';
import { ScreenCapturePermissionProvider } from './providers/ScreenCapturePermissionProvider';
import { TrackingControlProvider } from './providers/TrackingControlProvider';
import { DashboardView } from './views/dashboard/DashboardView';
import { PerformanceView } from './views/performance/PerformanceView';
import { ReportsView } from './views/reports/ReportsView';
import { SettingsView, type SettingsTab } from './views/settings/SettingsView';

export function App() {
  const [view, setView] = useState<ViewId>('dashboard');
  const [settingsTab, setSettingsTab] = useState<SettingsTab>('goal');

  let content;
  switch (view) {
    case 'dashboard':
      content = (
        <PerformanceDashboardProvider>
          <DashboardView
            onOpenSettings={() => {
              setSettingsTab('goal');
              setView('settings');
            }}
          />
        </PerformanceDashboardProvider>
      );
      break;
    case 'performance':
      content = (
        <PerformanceDashboardProvider>
          <PerformanceView />
        </PerformanceDashboardProvider>
      );
      break;
    case 'report':
      content = <ReportsView />;
      break;
    case 'settings':
      content = <SettingsView tab={settingsTab} onTabChange={setSettingsTab} />;
      break;
  }

  return (
    <TrackingControlProvider>
      <ScreenCapturePermissionProvider>
        <LlmClassificationErrorProvider>
          <ReportGenerationProvider>
            <div className="flex h-screen overflow-hidden bg-canvas text-ink select-none">
              <Sidebar active={view} onSelect={setView} />
              <div className="flex min-w-0 flex-1 flex-col">
                <AppHeader />
                <main
                  className={joinClassNames(
                    'min-h-0 flex-1 p-5 lg:p-6',
                    view === 'report' ? 'flex flex-col overflow-hidden' : 'overflow-x-hidden overflow-y-auto',
                  )}
                >
                  <ScreenCapturePermissionBanner />
                  <LlmClassificationErrorBanner />
                  {content}
                </main>
              </div>
            </div>
          </ReportGenerationProvider>
        </LlmClassificationErrorProvider>
      </ScreenCapturePermissionProvider>
    </TrackingControlProvider>
  );
}
