"""What a user reads: the typed stub declares what the module has, and every
public function and class explains itself in help()."""

import ast
import inspect
import pydoc
from pathlib import Path

import pytest

bandlvl = pytest.importorskip("bandlvl", reason="the bandlvl module is not built")

STUB = Path(__file__).resolve().parents[1] / "bandlvl" / "__init__.pyi"


def stub_declarations():
    """{name: set of member names} for the stub's classes, {name: parameters}
    for its functions."""
    tree = ast.parse(STUB.read_text())
    classes, functions = {}, {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and not any(
                isinstance(b, ast.Name) and b.id in ("TypedDict", "UserWarning") for b in node.bases):
            classes[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
        elif isinstance(node, ast.FunctionDef):
            a = node.args
            functions[node.name] = ([p.arg for p in a.args], [p.arg for p in a.kwonlyargs])
    return classes, functions


def test_stub_declares_the_modules_names():
    classes, functions = stub_declarations()
    assert set(classes) | set(functions) | {"MeasurementWarning"} == set(bandlvl.__all__)
    assert issubclass(bandlvl.MeasurementWarning, UserWarning)
    for name, members in classes.items():
        public = {m for m in dir(getattr(bandlvl, name)) if not m.startswith("_")}
        declared = {m for m in members if not m.startswith("_")}
        assert declared == public, name
        if "__init__" in members:
            assert "__init__" in vars(getattr(bandlvl, name))


@pytest.mark.parametrize("name", ["measure", "measure_files"])
def test_function_docstrings_start_with_the_stubs_signature(name):
    _, functions = stub_declarations()
    positional, keywords = functions[name]
    doc = getattr(bandlvl, name).__doc__
    first = doc.split(") ->")[0]
    assert first.startswith(f"{name}({', '.join(positional)}, *, ")
    assert [k.split("=")[0].strip() for k in first.split("*,")[1].split(",")] == keywords


def test_everything_public_has_a_docstring():
    assert bandlvl.__doc__ and bandlvl.__version__
    for name in bandlvl.__all__:
        thing = getattr(bandlvl, name)
        assert (thing.__doc__ or "").strip(), name
        if inspect.isclass(thing):
            for member, value in vars(thing).items():
                if not member.startswith("_"):
                    assert (value.__doc__ or "").strip(), f"{name}.{member}"


def test_help_of_measure_tells_how_to_call_it():
    text = pydoc.render_doc(bandlvl.measure, renderer=pydoc.plaintext)
    for needed in ("measure(reference, processed, fs, *, frame_length=None", "int16", "TypeError",
                   "ValueError", "Example:"):
        assert needed in text


@pytest.mark.parametrize("name", ["measure", "measure_files", "estimate_delay", "Analyzer", "Analyzer.feed",
                                  "Analyzer.feed_vad", "Analyzer.finish", "Result.to_dict"])
def test_signatures_are_the_stubs(name):
    """inspect.signature (what editors that do not read the stub show) gives
    the stub's parameters, kinds and defaults; a class's are its __init__'s,
    a bound method's those after self."""
    tree = ast.parse(STUB.read_text())
    owner, _, member = name.rpartition(".")
    scope = tree.body
    if owner or name[0].isupper():
        (cls,) = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == (owner or name)]
        scope = cls.body
    wanted = member if owner else ("__init__" if name[0].isupper() else name)
    (node,) = [n for n in scope if isinstance(n, ast.FunctionDef) and n.name == wanted]
    a = node.args
    positional = [p.arg for p in a.args][1 if scope is not tree.body else 0:]
    declared = [(p, inspect.Parameter.POSITIONAL_OR_KEYWORD) for p in positional] + \
               [(p.arg, inspect.Parameter.KEYWORD_ONLY) for p in a.kwonlyargs]
    defaults = [ast.literal_eval(d) for d in a.defaults]
    declared_defaults = dict(zip(positional[len(positional) - len(defaults):], defaults))
    declared_defaults.update({p.arg: ast.literal_eval(d) for p, d in zip(a.kwonlyargs, a.kw_defaults)})
    thing = bandlvl
    for part in name.split("."):
        thing = getattr(thing, part)
    if owner == "Analyzer":
        thing = getattr(bandlvl.Analyzer(16000), member)  # bound: self is given
    elif owner == "Result":
        thing = getattr(bandlvl.measure([0] * 400, [0] * 400, 16000), member)
    parameters = inspect.signature(thing).parameters.values()
    assert [(p.name, p.kind) for p in parameters] == declared
    assert {p.name: p.default for p in parameters if p.default is not p.empty} == declared_defaults


def test_the_stub_passes_mypy_strict():
    import shutil
    import subprocess
    mypy = shutil.which("mypy")
    if not mypy:
        pytest.skip("mypy not installed (mypy)")
    run = subprocess.run([mypy, "--strict", "--no-incremental", "--cache-dir", "/dev/null", str(STUB)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
