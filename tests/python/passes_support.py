"""Passes written in Python for the tests: the layer of the package that supplies _run and
_backwards is stood in for by these small classes."""

from _vk import PyActionType, PyAnalysisPass, PyMetaAnalysisPass, PyTransformationPass


class _Named:
    """The name given to the constructor."""

    @property
    def name(self):
        return self._name


class _Requiring(_Named):
    """The name and the analyses required, as given to the constructor."""

    @property
    def requires(self):
        return self._requires


class Analysis(_Requiring, PyAnalysisPass):
    """An analysis whose _run returns `result` (or calls it with model and cache)."""

    def __init__(self, name, result=None, requires=()):
        self._name = name
        self._result = result
        self._requires = list(requires)
        self.calls = 0

    def run(self, model, cache):
        return self._run(model, cache)

    def _run(self, model, cache):
        self.calls += 1
        return self._result(model, cache) if callable(self._result) else self._result


class Transformation(_Requiring, PyTransformationPass):
    """A transformation whose _run returns `outcome(model, cache)`, by default the model
    unchanged with DidNothing; _backwards returns `back(solution, cache)` or the solution."""

    def __init__(self, name, outcome=None, back=None, requires=(), invalidates=()):
        self._name = name
        self._outcome = outcome
        self._back = back
        self._requires = list(requires)
        self._invalidates = list(invalidates)
        self.backwards_calls = 0

    @property
    def invalidates(self):
        return self._invalidates

    def run(self, model, cache):
        return self._run(model, cache)

    def backwards(self, solution, cache):
        return self._backwards(solution, cache)

    def _run(self, model, cache):
        if self._outcome is None:
            return (model, PyActionType.DidNothing)
        return self._outcome(model, cache)

    def _backwards(self, solution, cache):
        self.backwards_calls += 1
        return solution if self._back is None else self._back(solution, cache)


class Meta(_Named, PyMetaAnalysisPass):
    """A meta-analysis whose _run returns `result(passes, cache)`."""

    def __init__(self, name, result):
        self._name = name
        self._result = result

    def run(self, passes, cache):
        return self._run(passes, cache)

    def _run(self, passes, cache):
        return self._result(passes, cache)
