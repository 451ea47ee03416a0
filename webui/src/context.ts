import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { Bootstrap, UpdateCheck } from './types';

export interface AppState {
  boot: Bootstrap;
  refreshBoot: () => Promise<Bootstrap>;
  update: UpdateCheck | null;
  setUpdate: (u: UpdateCheck | null) => void;
  signOut: () => Promise<void>;
  quit: () => Promise<void>;
}

export const AppContext = createContext<AppState | null>(null);

export function useApp(): AppState {
  const ctx = useContext(AppContext);
  if (!ctx) throw new Error('AppContext missing');
  return ctx;
}
