// buttons.cpp: the button base _ActionButton and the four action buttons built on it.
#include "classes.h"

namespace zp::classes {

using namespace zk;

const ClassDef private_ActionButton{
    .name = "_ActionButton",
    .bases = {"_Field"},
    .doc = R"doc(Base class of a button that invokes a job when the user presses it.

See the subclasses for examples.)doc",
    .members =
        {
            method(unimplemented_type, {abstract, as_property}),
        },
};

const ClassDef DownloadButton{
    .name = "DownloadButton",
    .bases = {"_ActionButton"},
    .doc = R"doc(Button that downloads a result to a file.

Example::

    import zelvan as zln

    # in the parametrization
    download_btn = zln.DownloadButton('Download file', method='perform_download', longpoll=True)

    # in the controller
    def perform_download(self, params, **kwargs):
        return zln.DownloadResult(file_content='file content', file_name='result.txt'))doc",
    .members =
        {
            attr("_type", "download-button"),
        },
};

const ClassDef ActionButton{
    .name = "ActionButton",
    .bases = {"_ActionButton"},
    .doc = R"doc(Button that performs a (heavy) calculation without returning a result.

Example::

    import zelvan as zln

    # in the parametrization
    analysis_btn = zln.ActionButton('Run analysis', method='perform_analysis', longpoll=True)

    # in the controller
    def perform_analysis(self, params, **kwargs):
        # run the calculation; nothing is returned
        ...)doc",
    .members =
        {
            attr("_type", "analyse-button"),
        },
};

const ClassDef OptimizationButton{
    .name = "OptimizationButton",
    .bases = {"_ActionButton"},
    .doc = R"doc(Button that performs an optimisation routine.

Example::

    import zelvan as zln

    # in the parametrization
    optimize_btn = zln.OptimizationButton('Optimise', method='perform_optimization', longpoll=True)

    # in the controller
    def perform_optimization(self, params, **kwargs):
        results = ...  # outcome of the optimisation routine
        return zln.OptimizationResult(results))doc",
    .members =
        {
            attr("_type", "optimise-button"),
        },
};

const ClassDef SetParamsButton{
    .name = "SetParamsButton",
    .bases = {"_ActionButton"},
    .doc = R"doc(Button that performs an analysis and overrides current input fields with its outcome.

Example::

    import zelvan as zln

    # in the parametrization
    set_params_btn = zln.SetParamsButton('Set parameters', method='set_param_a', longpoll=True)

    # in the controller
    def set_param_a(self, params, **kwargs):
        # compute the new parameter values
        return zln.SetParamsResult({'param_a': 5}))doc",
    .members =
        {
            attr("_type", "set-params-button"),
        },
};

}  // namespace zp::classes
