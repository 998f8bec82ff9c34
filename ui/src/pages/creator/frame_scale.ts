// How much smaller than its own size the frame is drawn (the pane may scale the canvas down).
export function frame_scale(frame: HTMLIFrameElement | null | undefined): number {
  const drawn = frame?.getBoundingClientRect().width ?? 0;
  const own = frame?.offsetWidth ?? 0;
  return drawn > 0 && own > 0 ? drawn / own : 1;
}
