import { ReactNode } from "react";
import { Button, Modal, ModalBody, ModalContent, ModalHeader } from "@heroui/react";
import { LuExternalLink, LuInfo } from "react-icons/lu";
import { human_byte_size } from "../../i18n/text";
import { MetadataNode, metadata_nodes } from "./file_info";
import { ModalCloseButton } from "../../shared/ModalCloseButton";
import { HomeProps } from "./props";

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex gap-2 py-0.5 text-sm">
      <span className="shrink-0 text-white/50">{label}:</span>
      <span className="min-w-0 break-all">{children}</span>
    </div>
  );
}

function MetadataRows({ nodes, label }: { nodes: MetadataNode[]; label: (name: string) => string }) {
  return (
    <>
      {nodes.map((node, i) =>
        node.children ? (
          <div key={node.name + i} className="mt-3">
            <div className="mb-1 text-sm font-semibold text-white/80">{label(node.name)}</div>
            <div className="border-l border-white/10 pl-3">
              <MetadataRows nodes={node.children} label={label} />
            </div>
          </div>
        ) : (
          <Row key={node.name + i} label={label(node.name)}>
            {node.value}
          </Row>
        ),
      )}
    </>
  );
}

export function FileInfoModal(props: HomeProps) {
  const { T, fileInfos, curFileInfoPath, showModelFileMetadata, setShowModalFileMetadata, navigate } = props;
  const entry = fileInfos?.[curFileInfoPath];
  const basic = entry?.basic ?? {};
  const isOpen = Boolean(showModelFileMetadata && basic.PathName);
  const label = (name: string) => {
    const key = "file-info." + name;
    const text = T(key);
    return text && text !== key ? text : name;
  };
  const size = Number(basic.FileSize);
  const exiftool = window.app.tools?.items?.["tool.exe.exiftool"];

  return (
    <Modal
      aria-label="Modal File Info"
      size="full"
      backdrop="blur"
      // Leaves at once, so focus goes straight back to the row's info button.
      disableAnimation
      closeButton={<ModalCloseButton />}
      isOpen={isOpen}
      onClose={() => setShowModalFileMetadata(false)}
      scrollBehavior="inside"
    >
      <ModalContent>
        <ModalHeader className="flex items-center gap-2">
          <LuInfo />
          {T("file-info.title")}
        </ModalHeader>
        <ModalBody className="select-text pb-8">
          <h2 className="break-all text-xl font-bold">{basic.PathName}</h2>
          <div>
            {basic.LinkTarget !== undefined && <Row label={T("file-info.LinkTarget")}>{basic.LinkTarget}</Row>}
            {basic.FileSize !== undefined && size > -1 && (
              <div className="py-0.5 text-sm">
                {T("file-info." + String(basic.PathType ?? "").toLowerCase())}
                {basic.PathType === "FILE" && (
                  <span className="ml-2 text-white/70">
                    {human_byte_size(size)} ({size} {T("file-info.bytes")})
                  </span>
                )}
              </div>
            )}
            {basic.FileCreateDate !== undefined && <Row label={T("file-info.FileCreateDate")}>{basic.FileCreateDate}</Row>}
            {basic.FileModifyDate !== undefined && <Row label={T("file-info.FileModifyDate")}>{basic.FileModifyDate}</Row>}
            {basic.FileAccessDate !== undefined && <Row label={T("file-info.FileAccessDate")}>{basic.FileAccessDate}</Row>}
          </div>
          <MetadataRows nodes={metadata_nodes(entry?.metadata)} label={label} />
          {exiftool && exiftool.available === false && (
            <div className="mt-4 flex items-center gap-1 text-xs text-white/40">
              <span>
                ({T("Recommend installing Exiftool for more metadata support.", [], false)}{" "}
                {T("Go dependencies page to install Exiftool", [], false)})
              </span>
              <Button
                aria-label="button-go-tools"
                isIconOnly
                size="sm"
                variant="light"
                onPress={() => {
                  setShowModalFileMetadata(false);
                  navigate("/tools");
                }}
              >
                <LuExternalLink />
              </Button>
            </div>
          )}
        </ModalBody>
      </ModalContent>
    </Modal>
  );
}
