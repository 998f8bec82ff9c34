import { useEffect, useId, useRef, useState } from "react";
import { Button, Modal, ModalBody, ModalContent, ModalHeader, Tooltip } from "@heroui/react";
import { LuChevronRight, LuChevronsRight, LuStar } from "react-icons/lu";
import { Titled, get_function_summary, get_function_title } from "../../i18n/text";
import { select_file_function } from "../../state/selection";
import { flipped_star, is_starred } from "./variables";
import { HomeProps } from "./props";
import { ModalCloseButton } from "../../shared/ModalCloseButton";
import { named_by } from "../../shared/a11y";

function open_function(props: HomeProps, name: string): void {
  select_file_function({ value: name, stateProps: props });
  props.setShowModalMarshFinder(false);
  props.setShowModalMarsh(true);
}

// The wheel moves a bar that overflows sideways; the page scrolls on once the bar is at its end.
export function wheel_to_sideways(bar: HTMLElement, event: WheelEvent): void {
  const delta = Math.abs(event.deltaY) > Math.abs(event.deltaX) ? event.deltaY : 0;
  if (delta === 0) return;
  const max = Math.max(0, bar.scrollWidth - bar.clientWidth);
  const next = Math.min(max, Math.max(0, bar.scrollLeft + delta));
  if (next === bar.scrollLeft) return;
  bar.scrollLeft = next;
  event.preventDefault();
}

// Which ends of a sideways bar hide some of its content.
export function hidden_ends(bar: { scrollLeft: number; scrollWidth: number; clientWidth: number }): { start: boolean; end: boolean } {
  return { start: bar.scrollLeft > 1, end: bar.scrollLeft + bar.clientWidth < bar.scrollWidth - 1 };
}

function useSidewaysBar(count: number) {
  const [bar, setBar] = useState<HTMLElement | null>(null);
  const [ends, setEnds] = useState({ start: false, end: false });
  useEffect(() => {
    if (!bar) return;
    const on_wheel = (event: WheelEvent) => wheel_to_sideways(bar, event);
    const measure = () =>
      setEnds((known) => {
        const now = hidden_ends(bar);
        return now.start === known.start && now.end === known.end ? known : now;
      });
    measure();
    bar.addEventListener("wheel", on_wheel, { passive: false });
    bar.addEventListener("scroll", measure, { passive: true });
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    resized?.observe(bar);
    return () => {
      bar.removeEventListener("wheel", on_wheel);
      bar.removeEventListener("scroll", measure);
      resized?.disconnect();
    };
  }, [bar, count]);
  return { setBar, ends };
}

// The bar's content fades out at an end that hides functions, with a chevron
// there, so a cut button reads as "more this way".
function end_mask(ends: { start: boolean; end: boolean }): string | undefined {
  if (!ends.start && !ends.end) return undefined;
  return `linear-gradient(to right, ${ends.start ? "transparent, black 2.5rem" : "black"}, ${ends.end ? "black calc(100% - 2.5rem), transparent" : "black"})`;
}

function EndMark({ side }: { side: "start" | "end" }) {
  const start = side === "start";
  return (
    <div
      aria-label={start ? "bar-more-before" : "bar-more-after"}
      className={"pointer-events-none absolute inset-y-0 flex items-center text-white/70 " + (start ? "left-0" : "right-0")}
    >
      <LuChevronRight className={start ? "rotate-180" : undefined} />
    </div>
  );
}

function BarButton({ name, definition, props }: { name: string; definition: Titled; props: HomeProps }) {
  const title = get_function_title(definition);
  const titleId = useId();
  return (
    <Tooltip content={get_function_summary(definition)} placement="bottom" delay={50} closeDelay={400}>
      <Button
        aria-label={"marsh-" + name}
        aria-labelledby={titleId}
        size="sm"
        radius="full"
        variant="flat"
        className="shrink-0 bg-white/10 px-4"
        onPress={() => open_function(props, name)}
      >
        <span id={titleId}>{title}</span>
      </Button>
    </Tooltip>
  );
}

export function FunctionBar(props: HomeProps) {
  const { T, supportedFileFunctions, setShowModalMarshFinder } = props;
  const names: string[] = supportedFileFunctions?.names ?? [];
  const items = supportedFileFunctions?.items ?? {};
  const starred = names.filter((name) => is_starred(window.app.config.marshs, name));
  const { setBar, ends } = useSidewaysBar(starred.length);
  return (
    <div className="flex flex-col gap-2">
      <div className="px-1 text-xs text-white/40">{T("app.marshs.title")}</div>
      <div className="flex items-center gap-2">
        <div className="relative flex min-w-0 flex-1">
          <div
            ref={setBar}
            aria-label="BarMarshs"
            className="scrollbar-hide flex min-w-0 flex-1 gap-2 overflow-x-auto py-1"
            style={{ maskImage: end_mask(ends), WebkitMaskImage: end_mask(ends) }}
          >
            {starred.map((name) => (
              <BarButton key={name} name={name} definition={items[name]} props={props} />
            ))}
          </div>
          {ends.start && <EndMark side="start" />}
          {ends.end && <EndMark side="end" />}
        </div>
        <Tooltip content={T("app.marshs.expand-all")} placement="bottom">
          <Button
            aria-label="button-expand-all-marshs"
            {...named_by(["app.marshs.expand-all"])}
            isIconOnly
            size="sm"
            radius="full"
            variant="flat"
            className="shrink-0 bg-white/10"
            onPress={() => setShowModalMarshFinder(true)}
          >
            <LuChevronsRight aria-hidden />
          </Button>
        </Tooltip>
      </div>
    </div>
  );
}

function FunctionCard({ name, props }: { name: string; props: HomeProps }) {
  const { T, updateMarshConfigItems, supportedFileFunctions } = props;
  const definition = supportedFileFunctions?.items?.[name];
  const starred = is_starred(window.app.config.marshs, name);
  const [notice, setNotice] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout>>();

  const title = get_function_title(definition);
  const titleId = useId();

  const press_star = () => {
    const setting = flipped_star(window.app.config.marshs, name);
    updateMarshConfigItems({ [name]: setting });
    setNotice(setting.star ? "app.marshs.stared" : "app.marshs.un-stared");
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setNotice(""), 800);
  };

  // The summary's tooltip hangs on the title button, so the card adds no stop of its
  // own to the Tab order; it lets the pointer through and goes as soon as the pointer
  // leaves, so it never stands over the card below. The star's notice sits on the
  // left of the star, over its own card, so it never runs past the window's edge.
  return (
    <div
      className="file_function-card flex min-w-[18rem] flex-1 basis-72 items-center rounded-xl"
      style={{ background: "var(--clr-card-bg)", color: "var(--clr-txt-1st)" }}
    >
      <Tooltip
        content={get_function_summary(definition)}
        placement="bottom"
        delay={300}
        closeDelay={0}
        classNames={{ base: "pointer-events-none" }}
      >
        <Button
          aria-label={"card-" + name}
          aria-labelledby={titleId}
          variant="light"
          className="h-12 flex-1 justify-start truncate text-left"
          onPress={() => open_function(props, name)}
        >
          <span id={titleId} className="truncate">
            {title}
          </span>
        </Button>
      </Tooltip>
      <div className="relative flex items-center">
        <Button aria-label={"star-" + name} {...named_by([starred ? "app.a11y.unstar" : "app.a11y.star"], titleId)} isIconOnly variant="light" className="star opacity-30" onPress={press_star}>
          <LuStar aria-hidden className={starred ? "fill-current" : ""} />
        </Button>
        {notice && (
          <span
            role="status"
            className="pointer-events-none absolute right-full z-10 mr-1 whitespace-nowrap rounded-lg bg-content2 px-2 py-1 text-xs shadow-lg"
          >
            {T(notice)}
          </span>
        )}
      </div>
    </div>
  );
}

export function FunctionFinderModal(props: HomeProps) {
  const { T, showModalMarshFinder, setShowModalMarshFinder, supportedFileFunctions } = props;
  const names: string[] = supportedFileFunctions?.names ?? [];
  return (
    <Modal
      aria-label="Marsh Finder"
      size="5xl"
      backdrop="blur"
      scrollBehavior="inside"
      // Leaves at once, so focus goes straight back to the button that opened it.
      disableAnimation
      closeButton={<ModalCloseButton />}
      isOpen={showModalMarshFinder}
      onClose={() => setShowModalMarshFinder(false)}
    >
      <ModalContent>
        <ModalHeader>{T("app.marshs.select")}</ModalHeader>
        <ModalBody className="pb-6">
          {names.length === 0 ? (
            <div className="py-6 text-center text-sm text-white/50">{T("app.marshs.no-matched")}</div>
          ) : (
            <div className="flex flex-wrap gap-3">
              {names.map((name) => (
                <FunctionCard key={name} name={name} props={props} />
              ))}
            </div>
          )}
        </ModalBody>
      </ModalContent>
    </Modal>
  );
}
