"""Shared fixtures: the source tree, the executables to compare with, and
where the kelp module must come from."""

import os
import subprocess
import threading
from pathlib import Path
from typing import Callable

import pytest

import kelp

SOURCE = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KELP_BUILD_DIR", SOURCE / "build" / "release"))
TEST_KEYS = SOURCE / "tests" / "cli" / "golden" / "test_keys.bin"


def pytest_report_header() -> str:
    return f"kelp from {kelp.__file__}"


@pytest.fixture(scope="session", autouse=True)
def module_from_where_expected() -> None:
    """With KELP_EXPECT_MODULE_UNDER set (the test script sets the virtual
    environment), the module must come from there, not from the source tree."""
    expected = os.environ.get("KELP_EXPECT_MODULE_UNDER")
    if expected:
        assert Path(kelp.__file__).resolve().is_relative_to(Path(expected).resolve()), kelp.__file__


@pytest.fixture(scope="session")
def source() -> Path:
    return SOURCE


@pytest.fixture(scope="session")
def generate() -> Callable[..., bytes]:
    """Runs kelp_partition_gen in `cwd` and returns the image it wrote."""
    generator = BUILD / "kelp_partition_gen"
    if not generator.exists():
        pytest.skip(f"no generator at {generator}")

    def run(args: list[str], cwd: Path, output: Path) -> bytes:
        done = subprocess.run([str(generator), *args], cwd=cwd, capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
        return output.read_bytes()

    return run


@pytest.fixture(scope="session")
def in_threads() -> Callable[[Callable[[], bytes]], list[bytes]]:
    """Runs `make` five times in each of four threads at once and returns the
    20 images it made, for checking that threads share nothing they should not."""

    def run(make: Callable[[], bytes]) -> list[bytes]:
        results: list[bytes] = []
        lock = threading.Lock()

        def work() -> None:
            for _ in range(5):
                image = make()
                with lock:
                    results.append(image)

        threads = [threading.Thread(target=work) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return results

    return run
