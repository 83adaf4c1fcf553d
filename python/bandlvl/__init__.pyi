# Types of the bandlvl module.
import os
from typing import Any, Iterable, NotRequired, Sequence, TypedDict

import numpy as np
import numpy.typing as npt

__version__: str
_sound_files: bool  # whether this build reads sound files, not only headerless PCM

# Signals: int16 (or other integers within int16), or float32/float64 in -1..1.
_Samples = npt.NDArray[np.integer[Any]] | npt.NDArray[np.floating[Any]] | Sequence[int] | Sequence[float]
# VAD flags and mask values: integers, bools (True as 1) or whole-number floats.
_Flags = npt.NDArray[np.integer[Any]] | npt.NDArray[np.bool_] | npt.NDArray[np.floating[Any]] | Sequence[int]
_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

class BandDict(TypedDict):
    band: int
    lower_hz: float
    upper_hz: float
    ratio_db: float
    ratio_percent: float
    sum_ref: float
    sum_eval: float

class WarningDict(TypedDict):
    kind: str
    text: str

class MeasurementWarning(UserWarning): ...

class ResultDict(TypedDict):
    version: str
    reference: str | None
    evaluated: str | None
    vad: str | None
    mask: str | None
    Fs: float
    l_frame: int
    l_fft: int
    n_fft: int
    band_set: int
    start_band: int
    stop_band: int
    # only with a delay given (not 0) or estimated (align)
    delay_samples: NotRequired[int]
    delay_estimated: NotRequired[bool]
    delay_peak: NotRequired[float | None]
    frames_read: int
    frames_measured: int
    vad_active_frames: int
    weighted_snr: float
    lsd_bin_mean: float
    lsd_band_mean: float
    bands: list[BandDict]
    warnings: list[WarningDict]

class Band:
    @property
    def band(self) -> int: ...
    @property
    def lower_hz(self) -> float: ...
    @property
    def upper_hz(self) -> float: ...
    @property
    def ratio_db(self) -> float: ...
    @property
    def ratio_percent(self) -> float: ...
    @property
    def sum_ref(self) -> float: ...
    @property
    def sum_eval(self) -> float: ...
    def to_dict(self) -> BandDict: ...
    def __eq__(self, other: object) -> bool: ...

class Frames:
    @property
    def frame(self) -> npt.NDArray[np.int64]: ...
    @property
    def start_s(self) -> npt.NDArray[np.float64]: ...
    @property
    def evaluated_start_s(self) -> npt.NDArray[np.float64]: ...
    @property
    def vad_flag(self) -> npt.NDArray[np.int16]: ...
    @property
    def mask_flag(self) -> npt.NDArray[np.int16]: ...
    @property
    def measured(self) -> npt.NDArray[np.bool_]: ...
    @property
    def frame_level(self) -> npt.NDArray[np.float32]: ...
    @property
    def frame_snr(self) -> npt.NDArray[np.float32]: ...
    @property
    def frame_lsd_bin(self) -> npt.NDArray[np.float32]: ...
    @property
    def frame_lsd_band(self) -> npt.NDArray[np.float32]: ...
    def __len__(self) -> int: ...
    def to_dict(self) -> dict[str, npt.NDArray[Any]]: ...
    def __eq__(self, other: object) -> bool: ...

class Result:
    @property
    def weighted_snr(self) -> float: ...
    @property
    def lsd_bin_mean(self) -> float: ...
    @property
    def lsd_band_mean(self) -> float: ...
    @property
    def frames_read(self) -> int: ...
    @property
    def frames_measured(self) -> int: ...
    @property
    def vad_active_frames(self) -> int: ...
    @property
    def fs(self) -> float: ...
    @property
    def l_frame(self) -> int: ...
    @property
    def l_fft(self) -> int: ...
    @property
    def l_fft_raised(self) -> bool: ...
    @property
    def n_fft(self) -> int: ...
    @property
    def bin_hz(self) -> float: ...
    @property
    def band_set(self) -> int: ...
    @property
    def start_band(self) -> int: ...
    @property
    def stop_band(self) -> int: ...
    @property
    def bands(self) -> list[Band]: ...
    @property
    def frames(self) -> Frames | None: ...
    @property
    def delay_samples(self) -> int: ...
    @property
    def delay_peak(self) -> float | None: ...
    @property
    def warnings(self) -> tuple[tuple[str, str], ...]: ...
    def to_dict(self) -> ResultDict: ...
    def to_row(self, id: str | None = None) -> dict[str, str | int | float | None]: ...
    def __eq__(self, other: object) -> bool: ...

class DelayEstimate:
    @property
    def delay_samples(self) -> int: ...
    @property
    def peak(self) -> float: ...
    @property
    def trusted(self) -> bool: ...
    @property
    def status(self) -> str: ...
    @property
    def reason(self) -> str | None: ...
    @property
    def second_delay_samples(self) -> int: ...
    @property
    def second_peak(self) -> float: ...
    @property
    def max_lag(self) -> int: ...

class Analyzer:
    def __init__(
        self,
        fs: float,
        *,
        frame_length: int | None = None,
        fft_length: int | None = None,
        band_set: int = 1,
        start_band: int = 0,
        stop_band: int = 24,
        vad: bool = False,
        mask: bool = False,
        frames: bool = False,
        delay: int = 0,
        threads: int = 1,
        extended_rates: bool = False,
    ) -> None: ...
    @property
    def l_frame(self) -> int: ...
    @property
    def l_fft(self) -> int: ...
    @property
    def l_fft_raised(self) -> bool: ...
    @property
    def n_fft(self) -> int: ...
    def feed(self, reference: _Samples, processed: _Samples) -> None: ...
    def feed_vad(self, flags: _Flags) -> None: ...
    def feed_mask(self, values: _Flags) -> None: ...
    def finish(self) -> Result: ...

def measure(
    reference: _Samples,
    processed: _Samples,
    fs: float,
    *,
    frame_length: int | None = None,
    fft_length: int | None = None,
    band_set: int = 1,
    start_band: int = 0,
    stop_band: int = 24,
    vad: _Flags | None = None,
    mask: _Flags | None = None,
    frames: bool = False,
    delay: int = 0,
    threads: int = 1,
    align: float | None = None,
    extended_rates: bool = False,
) -> Result: ...
def measure_files(
    reference_path: _Path,
    processed_path: _Path,
    fs: float | None = None,
    *,
    frame_length: int | None = None,
    fft_length: int | None = None,
    band_set: int = 1,
    start_band: int = 0,
    stop_band: int = 24,
    vad: _Path | None = None,
    mask: _Path | None = None,
    frames: bool = False,
    delay: int = 0,
    threads: int = 1,
    align: float | None = None,
    extended_rates: bool = False,
) -> Result: ...
def estimate_delay(
    reference: _Samples,
    processed: _Samples,
    fs: float,
    max_ms: float = 500.0,
) -> DelayEstimate: ...

def measure_corpus(
    reference_dir: _Path | None = None,
    processed_dir: _Path | None = None,
    *,
    pair_list: _Path | None = None,
    vad_dir: _Path | None = None,
    vad_missing: str = "error",
    fs: float | None = None,
    jobs: int = 0,
    as_frame: bool = False,
    progress: Any = None,  # a tqdm bar (its update(n)) or a callable given n
    frame_length: int | None = None,
    fft_length: int | None = None,
    band_set: int = 1,
    start_band: int = 0,
    stop_band: int = 24,
    delay: int = 0,
    align: float | None = None,
    extended_rates: bool = False,
) -> Any: ...  # a list of row dicts, or a pandas DataFrame with as_frame=True
def corpus_summary(
    rows: Iterable[dict[str, str | int | float | None]], *, group_by: int = 0
) -> dict[str, Any]: ...
