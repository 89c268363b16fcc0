"""Fixtures that several test files share: the local job service, a fake clock, an analysis run against both,
and warnings made errors."""

import warnings

import pytest

from support.services import JobService


@pytest.fixture(scope="session")
def _job_service_process():
    with JobService() as service:
        yield service


@pytest.fixture
def job_service(_job_service_process, monkeypatch):
    """The local job service, reset for the test, with the platform endpoint and a job token pointing at it."""
    from zelvan.core import _Context

    service = _job_service_process
    service.reset()
    monkeypatch.setenv("ZELVAN_API_ENDPOINT", service.api_endpoint)
    monkeypatch.setattr(_Context, "job_token", "job-token-1")
    return service


class FakeTime:
    """Stands in for the `time` module of a module under test: sleeping advances a virtual clock at once."""

    def __init__(self, start=1000.0):
        self.now = start
        self.sleeps = []

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        self.now += seconds


@pytest.fixture
def fake_time(monkeypatch):
    """Replaces the `time` of zelvan.external.taskbridge, so that `execute` waits no real time."""
    import zelvan.external.taskbridge as taskbridge

    clock = FakeTime()
    monkeypatch.setattr(taskbridge, "time", clock)
    return clock


@pytest.fixture
def run(job_service, fake_time):
    """Executes an analysis against the local job service with no real waiting, and returns it."""
    def run(analysis, timeout=25):
        analysis.execute(timeout)
        return analysis

    return run


@pytest.fixture
def no_warnings():
    """Every warning issued in the test is an error."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        yield


def pytest_terminal_summary(terminalreporter):
    """Says once, below the outcome, why the tests that need the test probe were skipped and how to build it."""
    from support.helpers import PROBE_MISSING

    skipped = [report for report in terminalreporter.stats.get("skipped", []) if PROBE_MISSING in str(report.longrepr)]
    if skipped:
        terminalreporter.write_line(f"{len(skipped)} skipped: each {PROBE_MISSING}")
