// A small store for one slice of the interface's state: the slice's members and
// setters in one object, replaced on each change, read through useStore.

import { useSyncExternalStore } from "react";
import { AppPart, app_revision, subscribe_app } from "../bridge/globals";
import type { Setter } from "./setter";

export type Store<S> = {
  get: () => S;
  set: (patch: Partial<S>) => void;
  subscribe: (listener: () => void) => () => void;
};

export function create_store<S extends object>(initial: S): Store<S> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(patch) {
      if (Object.entries(patch).every(([key, value]) => Object.is(state[key as keyof S], value))) return;
      state = { ...state, ...patch };
      listeners.forEach((listener) => listener());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

// A member's setter that takes a value or a function of the current one, as useState's does.
export function member_setter<S extends object, K extends keyof S>(store: () => Store<S>, key: K): Setter<S[K]> {
  return (value) => {
    const current = store().get()[key];
    const next = typeof value === "function" ? (value as (previous: S[K]) => S[K])(current) : value;
    store().set({ [key]: next } as unknown as Partial<S>);
  };
}

export function useStore<S>(store: Store<S>): S {
  return useSyncExternalStore(store.subscribe, store.get);
}

// Draws again whenever a part of window.app is reported changed; returns what `read` finds there then.
export function useAppPart<T>(part: AppPart, read: () => T): T {
  useSyncExternalStore(
    (listener) => subscribe_app(part, listener),
    () => app_revision(part),
  );
  return read();
}
