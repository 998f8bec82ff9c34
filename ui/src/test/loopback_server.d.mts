export type Loopback = { base: string; hits: string[]; close: () => void };
export function start_loopback(
  handler: (url: string) => { status: number; body?: string; type?: string },
): Promise<Loopback>;
