"""The shop's staff: back-office accounts and the log-in attempts that limit guessing."""

from vantorel_host.web.orm import fields, models

STAFF_ROLES = [("manager", "经理"), ("clerk", "店员")]


class StaffUser(models.Model):
    _name = "staff.user"
    _description = "Back-office account of a member of staff"
    _order = "name"
    _sql_constraints = [("name_uniq", "unique(name)", "A staff name is used once.")]

    name = fields.Char(required=True, index=True)
    role = fields.Selection(STAFF_ROLES, default="clerk", required=True)
    password_hash = fields.Char(help="argon2id hash; never the password itself")
    active = fields.Boolean(default=True)
    # Part of every session cookie: raising it ends the user's open sessions at once.
    session_version = fields.Integer(default=1)


class StaffLoginAttempt(models.Model):
    _name = "staff.login.attempt"
    _description = "A failed back-office log-in, counted per address and per name"

    address = fields.Char(index=True)
    name = fields.Char(index=True)
    attempted_at = fields.Datetime(index=True)
