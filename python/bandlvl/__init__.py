"""bandlvl: level, SNR, band energy ratios and log-spectral distance of a
processed signal against its reference, with the command line's numbers."""

import importlib.util as _importlib_util

# The folder python/bandlvl of a source tree has no compiled extension; when it
# comes first on sys.path (Python run in python/), it hides an installed bandlvl.
if _importlib_util.find_spec("bandlvl._bandlvl") is None:
    raise ImportError(
        f"bandlvl was imported from {__path__[0]}, a source folder without the compiled "
        "extension, which hides an installed bandlvl when Python runs in the folder python/ of "
        "the source tree (or finds it through PYTHONPATH). Run Python from another folder, or "
        "build and install the module: python -m pip install --no-build-isolation . at the root "
        "of the source tree (python/README.md lists what the build needs).",
        name=__name__, path=__path__[0])
del _importlib_util

from bandlvl._bandlvl import (
    Analyzer,
    Band,
    DelayEstimate,
    Frames,
    MeasurementWarning,
    Result,
    __doc__,
    __version__,
    _sound_files,
    corpus_summary,
    estimate_delay,
    measure,
    measure_corpus,
    measure_files,
)

__all__ = ["Analyzer", "Band", "DelayEstimate", "Frames", "MeasurementWarning", "Result", "corpus_summary",
           "estimate_delay", "measure", "measure_corpus", "measure_files"]

# help() and tracebacks name the package, where users find these.
for _name in __all__:
    try:
        globals()[_name].__module__ = "bandlvl"
    except (AttributeError, TypeError):
        pass
del _name
