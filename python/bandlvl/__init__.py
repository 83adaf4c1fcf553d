"""bandlvl: level, SNR, band energy ratios and log-spectral distance of a
processed signal against its reference, with the command line's numbers."""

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
    estimate_delay,
    measure,
    measure_files,
)

__all__ = ["Analyzer", "Band", "DelayEstimate", "Frames", "MeasurementWarning", "Result", "estimate_delay",
           "measure", "measure_files"]

# help() and tracebacks name the package, where users find these.
for _name in __all__:
    try:
        globals()[_name].__module__ = "bandlvl"
    except (AttributeError, TypeError):
        pass
del _name
