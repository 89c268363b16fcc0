"""The conversion of a parameter dict into Grasshopper data trees in plain Python (bench_grasshopper.py)."""

import re

class PyDataTree:
    def __init__(self, name):
        self.data = {"ParamName": name, "InnerTree": {}}

    def append(self, path, items):
        key = ""
        for element in path:
            key = str(element) if key == "" else key + ";" + str(element)
        self.data["InnerTree"][key] = [{"data": item} for item in items]


def py_index_of_branch(branch_input):
    return [int(i) for i in re.findall(r"\d+", branch_input)]


def py_convert(d):
    trees = []
    for key, value in d.items():
        tree = PyDataTree(key)
        if isinstance(value, dict):
            for branch, values in value.items():
                path = py_index_of_branch(branch)
                if values and isinstance(values[0], dict):
                    items = [v["data"] for v in values]
                else:
                    items = [str(v) for v in values]
                tree.append(path, items)
        elif isinstance(value, bool):
            tree.append([{0}], [value])
        elif isinstance(value, list):
            tree.append([{0}], value)
        else:
            tree.append([{0}], [str(value)])
        trees.append(tree)
    return trees
