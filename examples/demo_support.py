"""What the demo scripts share: their headings, and the local job service they run remote analyses against."""

import contextlib
import logging
import os
import pathlib
import sys
import textwrap

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))

from support.services import JobService  # noqa: E402

import zelvan.core  # noqa: E402


def heading(title, *intro, service=None):
    """A part of the demo: its title underlined, a few lines on what it shows, and the local job service it
    runs against."""
    print(f"\n{title}\n{'=' * len(title)}")
    for paragraph in intro:
        print(textwrap.fill(paragraph, width=110))
    if service is not None:
        say(f"(Against the local job service at {service.base_url}; lines marked \"log:\" are what the module "
            "logs.)")
    if intro or service is not None:
        print()


def say(text, indent=""):
    """A line of explanation, wrapped."""
    print(textwrap.fill(text, width=110, initial_indent=indent, subsequent_indent=indent))


@contextlib.contextmanager
def local_job_service():
    """The local job service, with the package pointed at it (its address and a job token) and the modules' log
    lines shown as "log: ..."."""
    logging.basicConfig(level=logging.INFO, format="  log: %(message)s", stream=sys.stdout)
    with JobService() as service:
        os.environ["ZELVAN_API_ENDPOINT"] = service.api_endpoint
        zelvan.core._Context.job_token = "demo-token"
        yield service
