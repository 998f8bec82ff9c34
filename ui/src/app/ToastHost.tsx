import { Toaster } from "react-hot-toast";

export function ToastHost() {
  return (
    <Toaster
      position="top-center"
      gutter={18}
      containerStyle={{ top: 15 }}
      toastOptions={{
        style: {
          border: "none",
          padding: "16px",
          borderRadius: "24px",
          color: "var(--clr-txt-1st)",
          background: "#000",
          maxWidth: "100%",
          width: "fit-content",
          overflowWrap: "anywhere",
          userSelect: "text",
          opacity: 0.9,
          boxShadow: "0 0 0.75rem rgba(255, 255, 255, 0.3)",
        },
        success: { style: { background: "#0e793c" } },
        error: { style: { background: "#a3081d" } },
      }}
    />
  );
}
