import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

import { errorText, invoke } from '../bridge';
import { EVENTS, type LlmClassificationErrorStatus } from '../bridge/types';
import { useMountedRef, useProgramEvent, useVisiblePoll } from '../lib/hooks';

export interface LlmClassificationErrorValue {
  failed: boolean;
  transientError: boolean;
  message: string;
  refresh: () => void;
}

const LlmClassificationErrorContext = createContext<LlmClassificationErrorValue | null>(null);

interface AiState {
  failed: boolean;
  transientError: boolean;
  message: string;
}

export function aiStateFor(status: LlmClassificationErrorStatus): AiState {
  const failed = Boolean(status.failed);
  return {
    failed,
    transientError: Boolean(status.transientError),
    message: failed && status.message ? status.message : '',
  };
}

// Event-driven: the failure's start and end arrive as events, a change of its
// kind at the next refresh (on becoming visible). No timer.
export function LlmClassificationErrorProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<AiState>({ failed: false, transientError: false, message: '' });
  const mounted = useMountedRef();

  const apply = useCallback(
    (status: LlmClassificationErrorStatus) => {
      if (mounted.current) setState(aiStateFor(status));
    },
    [mounted],
  );

  const refresh = useCallback(() => {
    invoke<LlmClassificationErrorStatus>('get_llm_classification_error_status').then(apply, (e) =>
      console.error('get_llm_classification_error_status failed:', errorText(e)),
    );
  }, [apply]);

  useEffect(refresh, [refresh]);
  const logFailure = (e: unknown) => console.error('AI status subscription failed:', errorText(e));
  useProgramEvent<LlmClassificationErrorStatus>(EVENTS.llmClassificationFailed, apply, logFailure);
  useProgramEvent<LlmClassificationErrorStatus>(EVENTS.llmClassificationRecovered, apply, logFailure);
  useVisiblePoll(refresh, null);

  const value = useMemo(() => ({ ...state, refresh }), [state, refresh]);
  return <LlmClassificationErrorContext.Provider value={value}>{children}</LlmClassificationErrorContext.Provider>;
}

export function useLlmClassificationError(): LlmClassificationErrorValue {
  const value = useContext(LlmClassificationErrorContext);
  if (!value) throw new Error('useLlmClassificationError must be used within LlmClassificationErrorProvider');
  return value;
}
