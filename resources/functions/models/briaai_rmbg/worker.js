// The background-removal model file, fetched from the release server into
// the place its definition names under the data directory.
const TOOL_ID = "tool.model.briaai_rmbg";
const MODEL_PATH = "/res/models/briaai_rmbg/model.onnx";

async function main({ action, task }) {
  await run_tool_action(action, task, {
    get_version: () => probe_version(task, TOOL_ID, ["--version"]),
    install: () => download_tool_file(task, TOOL_ID, MODEL_PATH, "Downloading the model file", "Model file installed"),
  });
}
