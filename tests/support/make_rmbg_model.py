#!/usr/bin/python3
# Writes a stand-in segmentation model: "input" [1,3,1024,1024] float32 to
# "output" [1,1,1024,1024] float32, the mean of the three colour channels.
import sys

import onnx
from onnx import TensorProto, helper

node = helper.make_node("ReduceMean", ["input"], ["output"], axes=[1], keepdims=1)
graph = helper.make_graph(
    [node],
    "channel_mean",
    [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 1024, 1024])],
    [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, 1024, 1024])],
)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 7
onnx.checker.check_model(model)
onnx.save(model, sys.argv[1])
