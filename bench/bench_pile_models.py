"""The largest pile model the limits allow: building it, and generating its input file through the local
template service, against plain Python; peak memory.

Run by hand in an environment where the package is installed:

    python bench/bench_pile_models.py [number of profiles, default 350]

The model is a bearing-piles model with the 56 default materials, 350 profiles of 5,000 measurement rows (five
columns) and 100 layers each, 10 pile types and 200 piles. Each measurement runs in a fresh interpreter:

- build: the model made through the public methods (also with 35 profiles, for the cost per profile as the model
  grows), against a plain-Python model that does the same work (plain/pile_models.py: copies the rows into new
  lists, builds CPT and profile objects, checks the limits and the layers' materials);
- document text: the model's JSON text as `generate_input_file` uploads it (the platform calls replaced by
  ones that only take the upload), against `json.dumps(document).encode("utf-8")` of the same document;
- generate: the whole `generate_input_file` through the local template service (a process of its own), against
  `json.dumps` of the same document.

Peak memory is the high-water mark of the resident set during the call, less the resident set just before
(with a fixed mmap threshold, so that large blocks freed by one measurement leave the next one's baseline).
"""

import json
import os
import pathlib
import subprocess
import sys
import textwrap

ROOT = pathlib.Path(__file__).resolve().parents[1]

RUN = textwrap.dedent("""
    import io, json, os, random, sys
    import timing
    import zelvan.core
    from plain.pile_models import PyLayer, PyModel
    from zelvan.external import pilebase as pb

    def measure(call):
        with timing.measured() as measurement:
            result = call()
        return result, measurement.seconds, measurement.peak

    # -- the model ---------------------------------------------------------------------------------------

    timing.pin()
    endpoint, kind, profiles = sys.argv[1], sys.argv[2], int(sys.argv[3])
    build_only = kind.endswith("-build")
    kind = kind.removesuffix("-build")
    os.environ["ZELVAN_API_ENDPOINT"] = endpoint
    zelvan.core._Context.job_token = "bench"
    rng = random.Random(1)
    rows = [(round(-0.02 * i, 2), round(rng.uniform(0.5, 30.0), 3), round(rng.uniform(0.005, 0.3), 4), 987000000.0,
             round(rng.uniform(0.1, 8.0), 2)) for i in range(5000)]
    names = [row[0] for row in pb.BearingPilesModel._default_materials.fget(None)]

    def build(native):
        if native:
            options = pb.BearingPilesCalculationOptions(pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)
            model, layer = pb.BearingPilesModel(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, options, 0.0), pb.ProfileLayer
        else:
            model, layer = PyModel(names), PyLayer
        for p in range(profiles):
            layers = [layer(-0.1 * i, names[(p + i) % 56]) for i in range(100)]
            model.create_profile(f"CPT {p}", layers, 1000.0 + p, 2000.0, rows, -1.0, -25.0, 1.0, 0.0, -2.0, 0.1)
        if native:
            for t in range(10):
                model.create_pile_type(f"Type {t}", pb.RoundPile(0.3 + 0.05 * t), pb.PileType.BORED_DRILLING,
                                       pb.PileSlipLayer.NONE)
        for i in range(200):
            model.create_pile(f"P{i}", 1000.0 + i, 2000.0, 0.5, 0.0, 500.0 + i, 400.0)
        return model

    result = {}
    model, result["build"], result["build_peak"] = measure(lambda: build(kind != "python"))
    if kind == "native" and not build_only:
        metadata = pb.Metadata(title_1="Largest model")
        document = model._generate_input(metadata)
        text, result["json"], result["json_peak"] = measure(lambda: json.dumps(document).encode("utf-8"))
        result["size"] = len(text)
        del document

        # The module's own part: everything but the platform calls, which only take the upload.
        taken = []
        class API:
            def _upload_temporary_file(self, stream):
                taken.append(stream.getvalue())
                return "input"
            def _generate_temporary_file_urls(self):
                return "upload", {}, "download"
        class File:
            @classmethod
            def from_url(cls, url):
                return cls()
        real = pb.API, pb._post_on_addon_endpoint, pb.File
        pb.API, pb._post_on_addon_endpoint, pb.File = API, lambda *a, **k: None, File
        _, result["text"], result["text_peak"] = measure(lambda: model.generate_input_file(metadata, as_file=True))
        assert taken.pop() == text, "the uploaded text differs from json.dumps"
        pb.API, pb._post_on_addon_endpoint, pb.File = real
        del text

        output, result["generate"], result["generate_peak"] = measure(lambda: model.generate_input_file(metadata))
        result["input_file"] = len(output.getvalue())
    print("RESULT", json.dumps(result))
""")


SMALL = 35   # the model whose cost per profile the large one is held against


def run(endpoint, kind, profiles):
    # A fixed mmap threshold: large blocks go back to the system when freed, so that one measurement's memory
    # does not stay in the next one's baseline.
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="131072",
               PYTHONPATH=os.pathsep.join(filter(None, [str(ROOT / "bench"), os.environ.get("PYTHONPATH")])))
    done = subprocess.run([sys.executable, "-c", RUN, endpoint, kind, str(profiles)], capture_output=True, text=True,
                          timeout=3600, env=env)
    if done.returncode != 0:
        raise SystemExit(done.stderr)
    return json.loads(done.stdout.splitlines()[-1][len("RESULT "):])


def main():
    profiles = int(sys.argv[1]) if len(sys.argv) > 1 else 350
    env = dict(os.environ, PYTHONPATH=str(ROOT / "tests"))
    service = subprocess.Popen([sys.executable, str(ROOT / "tests" / "support" / "services.py"), "--no-bodies"],
                               stdout=subprocess.PIPE, text=True, env=env)
    mb = 2**20
    try:
        endpoint = service.stdout.readline().strip()
        native, python = run(endpoint, "native", profiles), run(endpoint, "python", profiles)
        small_native, small_python = run(endpoint, "native-build", SMALL), run(endpoint, "python-build", SMALL)
        print(f"Bearing-piles model: {profiles} profiles of 5,000 rows and 100 layers, 10 pile types, 200 piles; "
              f"document {native['size'] / 1e6:.1f} MB, input file {native['input_file'] / 1e6:.1f} MB")
        for name, small, large in (("native", small_native, native), ("plain Python", small_python, python)):
            at_small, at_large = small["build"] / SMALL * 1e3, large["build"] / profiles * 1e3
            print(f"build per profile, {name:<12}  {at_small:5.2f} ms at {SMALL}, {at_large:5.2f} ms at {profiles}: "
                  f"growth {at_large / at_small:.2f}")
        print(f"build          native {native['build']:6.2f} s   plain Python {python['build']:6.2f} s   "
              f"ratio {native['build'] / python['build']:.2f}   (memory held: {native['build_peak'] / mb:.0f} MB "
              f"against {python['build_peak'] / mb:.0f} MB)")
        print(f"document text  native {native['text']:6.2f} s   json.dumps   {native['json']:6.2f} s   "
              f"ratio {native['text'] / native['json']:.2f}   (peak {native['text_peak'] / mb:.0f} MB "
              f"against {native['json_peak'] / mb:.0f} MB)")
        print(f"generate_input_file through the local template service {native['generate']:6.2f} s, against "
              f"json.dumps {native['json']:.2f} s: ratio {native['generate'] / native['json']:.2f}; "
              f"peak memory {native['generate_peak'] / mb:.0f} MB above the model")
    finally:
        service.terminate()
        service.wait()


if __name__ == "__main__":
    main()
