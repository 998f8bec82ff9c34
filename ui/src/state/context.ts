import { createContext, useContext } from "react";

export type PassingProps = Record<string, any> & {
  T: (key: string, args?: unknown[], nested?: boolean) => string;
  get_lang: () => string;
};

export const AppStateContext = createContext<{ passingProps: PassingProps } | null>(null);

export function useAppState(): PassingProps {
  const value = useContext(AppStateContext);
  if (!value) throw new Error("useAppState must be used inside AppStateProvider");
  return value.passingProps;
}
