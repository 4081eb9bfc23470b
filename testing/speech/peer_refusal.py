"""A request the loopback peers refuse, with the rule it broke."""


class Refusal(Exception):
    def __init__(self, rule, message):
        super().__init__(message)
        self.rule = rule
        self.message = message
