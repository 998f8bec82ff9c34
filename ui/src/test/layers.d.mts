export type Sources = Record<string, string>;
export const LAYERS: readonly string[];
export function is_checked(path: string): boolean;
export function layer_of(path: string): string | undefined;
export function imports_of(source: string): string[];
export function check_layers(sources: Sources): string[];
export const SRC_ROOT: string;
export function read_sources(root?: string): Sources;
