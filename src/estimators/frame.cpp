/*
 * Standardises a SARIMA model, finds starting values for it, minimises an estimator's criterion
 * with Ceres and judges the solution. The problem constructor shifts and scales the levels and
 * regressors, and the criteria read them through criterion_series, which holds either an ARMA
 * model or a series in levels. A start is turned into blocks of coordinates, solve_cost_function
 * lets Ceres move them in place, and the same block order is used to read the solution back. Fits
 * from several starts are compared by smallest, and to_caller returns parameters to the units of
 * the data.
 */
#include "estimators/frame.hpp"

#include <glog/logging.h>

#include <Eigen/QR>

#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "estimators/hannan_rissanen.hpp"
#include "estimators/region.hpp"
#include "quorvel/filters/classical.hpp"
#include "quorvel/robust.hpp"
#include "quorvel/roots.hpp"

namespace quorvel {

namespace {

// Process-wide; fits run on several threads at once, so the set-up runs exactly once.
std::once_flag solver_logging_once;

arma_model arma_of(const Vector& y, const model_orders& orders, double location, double scale) {
    return arma_model(y, orders.p, orders.q, location, scale);
}

// The block order is phi, theta, seasonal phi if P > 0, seasonal theta if Q > 0, mu, then beta if
// there are regressors. factored_at and the mean's index in solve_cost_function depend on it, so a
// change here must be made there too. The blocks of phi and theta are present even when empty.
std::vector<Vector> coordinates_of(const problem& pb, const sarima_params& start) {
    const model_orders& o = pb.model.orders;
    if (start.phi.size() != o.p || start.theta.size() != o.q ||
        start.seasonal_phi.size() != o.seasonal_p || start.seasonal_theta.size() != o.seasonal_q ||
        start.beta.size() != pb.regressors()) {
        throw std::invalid_argument(
            "the starting parameters have " + std::to_string(start.phi.size()) + " AR and " +
            std::to_string(start.theta.size()) + " MA coefficients, but the model has p = " +
            std::to_string(o.p) + " and q = " + std::to_string(o.q));
    }
    // The MA polynomial 1 + theta B is invertible exactly where an AR polynomial with coefficients
    // -theta is stationary, so one region map serves both after a change of sign. factored_at
    // changes the sign back.
    std::vector<Vector> blocks = {region_coordinates(start.phi), region_coordinates(-start.theta)};
    if (o.seasonal_p > 0) {
        blocks.push_back(region_coordinates(start.seasonal_phi));
    }
    if (o.seasonal_q > 0) {
        blocks.push_back(region_coordinates(-start.seasonal_theta));
    }
    blocks.push_back(Vector::Constant(1, start.mu));
    if (pb.regressors() > 0) {
        blocks.push_back(start.beta);
    }
    return blocks;
}

// The inverse of coordinates_of. Whatever values the solver gives the coordinates, the
// coefficients come out of stationary_coefficients, one factor at a time.
sarima_params factored_at(const problem& pb, const std::vector<Vector>& blocks) {
    const model_orders& o = pb.model.orders;
    sarima_params out;
    out.phi = stationary_coefficients(blocks[0].data(), o.p);
    out.theta = -stationary_coefficients(blocks[1].data(), o.q);
    // Blocks 0 and 1 are fixed; b steps over the optional seasonal ones. With P = 0 and Q = 1 the
    // seasonal theta is block 2, mu block 3 and beta block 4; with neither, mu is block 2.
    std::size_t b = 2;
    out.seasonal_phi = o.seasonal_p > 0
                           ? Vector(stationary_coefficients(blocks[b++].data(), o.seasonal_p))
                           : Vector();
    out.seasonal_theta = o.seasonal_q > 0
                             ? Vector(-stationary_coefficients(blocks[b++].data(), o.seasonal_q))
                             : Vector();
    out.mu = blocks[b][0];
    out.beta = pb.regressors() > 0 ? blocks[b + 1] : Vector();
    return out;
}

Vector column_scales(const Eigen::MatrixXd& x) {
    Vector scales(x.cols());
    for (Eigen::Index j = 0; j < x.cols(); ++j) {
        // Dividing a column by its largest absolute value brings its entries within [-1, 1], so
        // coefficients of regressors in very different units become comparable for the solver.
        scales[j] = x.col(j).cwiseAbs().maxCoeff();
    }
    return scales;
}

// The least-squares coefficients of v on the columns of x at the observed v, then, for a robust
// start, a few Huber-weighted steps at the MAD of the residuals: a regression start that an
// outlier in v does not carry.
Vector robust_least_squares(const Vector& v, const Eigen::MatrixXd& x, bool robust) {
    // Counts the observed rows. The matrix and the right-hand side are filled from the top and cut
    // to this length afterwards, so a gap in v drops the whole row.
    Eigen::Index rows = 0;
    Eigen::MatrixXd a(v.size(), x.cols());
    Vector b(v.size());
    for (Eigen::Index t = 0; t < v.size(); ++t) {
        if (!is_missing(v[t])) {
            a.row(rows) = x.row(t);
            b[rows++] = v[t];
        }
    }
    a.conservativeResize(rows, Eigen::NoChange);
    b.conservativeResize(rows);
    Vector beta = a.colPivHouseholderQr().solve(b);
    // Iteratively reweighted least squares: each step takes the weights from the residuals of the
    // previous beta. Without robust the loop does not run and the plain solution is returned.
    for (int step = 0; robust && step < 10; ++step) {
        const Vector r = b - a * beta;
        // The factor 1.4826 makes the median absolute residual estimate the standard deviation of
        // normal errors. It is 0 when more than half of the residuals are exactly 0; the loop then
        // stops, since the weights would divide by it.
        const double scale = 1.4826 * median<double>(r.cwiseAbs());
        if (!(scale > 0.0) || !std::isfinite(scale)) {
            break;
        }
        // Huber's weights: residuals within 1.345 scales count in full, larger ones in inverse
        // proportion to their size. At u = 2.69 the weight is 0.5.
        const Vector weight = r.unaryExpr([scale](double e) {
            const double u = std::abs(e) / scale;
            return u <= 1.345 ? 1.0 : 1.345 / u;
        });
        // Least squares squares each row, so the rows and the right-hand side are multiplied by
        // the root of the weight for the weight itself to enter the sum once.
        const Eigen::MatrixXd weighted = weight.cwiseSqrt().asDiagonal() * a;
        beta = weighted.colPivHouseholderQr().solve(weight.cwiseSqrt().cwiseProduct(b));
    }
    return beta;
}

// The shift of the levels the solver sees (see problem). Every standardised level must be a value
// a model accepts: one observation beyond max_abs_observation robust scales from the others
// cannot be one, and is refused with where it is rather than as a value too large.
double standard_shift(const sarima_model& m) {
    // Differencing removes a constant from the levels, so there the shift is free to be their
    // median. Without differencing it is the model's location, which mean_offset adds back to the
    // estimated mean.
    const double shift = m.differencing_order() == 0 ? m.mu : median<double>(observed_values(m.y));
    for (Eigen::Index t = 0; t < m.y.size(); ++t) {
        const double distance = std::abs(m.y[t] - shift) / m.sigma;
        if (!is_missing(m.y[t]) && distance > max_abs_observation) {
            std::ostringstream os;
            os << "y[" << t << "] = " << m.y[t] << " lies " << distance
               << " robust scales of the series (" << m.sigma
               << ") from its centre, and a fit needs every observation within "
               << max_abs_observation
               << " scales of it: a value that far from the rest is an error in the data (remove "
                  "it or mark it missing)";
            throw std::invalid_argument(os.str());
        }
    }
    return shift;
}

}  // namespace

void init_solver_logging() {
    std::call_once(solver_logging_once, [] {
        // A second InitGoogleLogging aborts the process, and the host may have initialised glog.
        if (!google::IsGoogleLoggingInitialized()) {
            google::InitGoogleLogging("quorvel");
        }
        // Severity 3 is FATAL, so lower messages are dropped. These are glog's global flags and
        // hold for the whole process, also when the host initialised glog itself.
        FLAGS_minloglevel = 3;
        FLAGS_logtostderr = false;
    });
}

// Everything but the minimiser type keeps the Ceres default. The options are returned by value, so
// a stage can tighten its own copy, as bip_s::stage does with the line search iterations.
ceres::Solver::Options make_solver_options() {
    ceres::Solver::Options options;
    options.minimizer_type = ceres::LINE_SEARCH;
    return options;
}

// Regressors do not matter here: an undifferenced, nonseasonal model with regressors still has the
// ARMA form.
bool has_arma_form(const model_orders& orders) {
    return orders.d == 0 && orders.seasonal_d == 0 && orders.seasonal_p == 0 &&
           orders.seasonal_q == 0;
}

criterion_series::criterion_series(const arma_model& model)
    : arma(model), start(model.r), gaps(has_missing(model.y)) {}

// Exactly one representation is filled: arma in the ARMA form, y otherwise. Code that reads y must
// first know that arma is empty.
criterion_series::criterion_series(const Vector& y_in, const model_orders& orders, int start_in,
                                   double location, double scale, const Eigen::MatrixXd& regressors)
    : delta(differencing_coefficients(orders)), start(start_in), x(regressors) {
    if (has_arma_form(orders)) {
        // The ARMA recursions carry the gaps themselves, the start-up's included.
        arma = arma_of(y_in, orders, location, scale);
        gaps = has_missing(y_in);
        return;
    }
    y = with_start_up_filled(y_in, start_in);
    // Taken after the start-up is filled, so a gap that was filled there no longer counts.
    gaps = has_missing(y);
}

template <typename T>
vector_t<T> classical_residuals(const criterion_series& series, const vector_t<T>& phi,
                                const vector_t<T>& theta, const deterministic<T>& mean) {
    if (series.arma) {
        return classical_residuals<T>(*series.arma, phi, theta, mean);
    }
    // In levels the AR and differencing polynomials are applied as one, so the recursion runs on
    // the undifferenced series.
    const vector_t<T> integrated = series.integrated(phi);
    vector_t<T> shift;
    return classical_residuals_with_constant<T>(series.y, integrated, theta,
                                                constant_form(mean, phi, integrated, shift));
}

template vector_t<double> classical_residuals<double>(const criterion_series&,
                                                      const vector_t<double>&,
                                                      const vector_t<double>&,
                                                      const deterministic<double>&);
template vector_t<jet> classical_residuals<jet>(const criterion_series&, const vector_t<jet>&,
                                                const vector_t<jet>&, const deterministic<jet>&);

// Members are initialised in the order the class declares them, not in the order written here.
// shift, regressor_scales and standard_x are read by later initialisers and must be declared
// before the members that use them. With shift 100 and sigma 5, a level of 110 becomes 2.
problem::problem(const sarima_model& m)
    : model(m),
      map(m.orders, static_cast<int>(m.regressors.cols())),
      shift(standard_shift(m)),
      regressor_scales(column_scales(m.regressors)),
      standard_x(m.regressors * regressor_scales.cwiseInverse().asDiagonal()),
      standard(((m.y.array() - shift) / m.sigma).matrix(), m.orders, m.level_start(), 0.0, 1.0,
               standard_x),
      w(difference((m.y.array() - shift) / m.sigma, m.orders)),
      mean_offset(m.differencing_order() == 0 ? m.mu : 0.0) {}

sarima_params problem::to_caller(const sarima_params& standard_params) const {
    sarima_params out = standard_params;
    out.mu = model.include_mean ? mean_offset + model.sigma * standard_params.mu : 0.0;
    out.beta = model.sigma * standard_params.beta.cwiseQuotient(regressor_scales);
    return out;
}

// Without regressors this is a zero vector of full length, so callers can add or subtract it
// without a case of their own.
Vector problem::regression(const sarima_params& standard_params) const {
    return regressors() > 0 ? Vector(standard_x * standard_params.beta) : Vector::Zero(model.n);
}

criterion_series problem::caller_series() const {
    return criterion_series(model.y, model.orders, model.level_start(), model.mu, model.sigma,
                            model.regressors);
}

// Takes levels in standard units, possibly with values replaced by a cleaning step, and applies
// shift and sigma in reverse. The regressors are then the caller's, so the criterion needs
// parameters from to_caller.
criterion_series problem::in_caller_scale(const Vector& standard_levels) const {
    return criterion_series((shift + model.sigma * standard_levels.array()).matrix(), model.orders,
                            model.level_start(), model.mu, model.sigma, model.regressors);
}

// Location 0, scale 1 and standard_x match the member standard, so a cost on the result accepts
// the same standard parameters.
criterion_series problem::standard_series(const Vector& standard_levels) const {
    return criterion_series(standard_levels, model.orders, model.level_start(), 0.0, 1.0,
                            standard_x);
}

// Differencing is linear, so regressors differenced like the series keep the coefficients they
// have in levels.
Eigen::MatrixXd problem::differenced_regressors() const {
    Eigen::MatrixXd out(w.size(), regressors());
    for (int j = 0; j < regressors(); ++j) {
        out.col(j) = difference(standard_x.col(j), model.orders);
    }
    return out;
}

arma_model problem::differenced_model(const Vector& series) const {
    return arma_model(series, model.ar_length(), model.ma_length());
}

arma_model problem::likelihood_model(const Vector& series) const {
    return arma_model(series, model.ar_length(), model.ma_length(), 0.0, 1.0);
}

// In the ARMA form only the observed values count; otherwise every difference does, missing ones
// included.
double problem::signed_count() const {
    return static_cast<double>(arma_form() ? observed_count(w) : w.size());
}

// Takes ownership of cost_function. The estimate is returned whether or not the fit converged; the
// convergence flag in the result carries that verdict.
standard_fit solve_cost_function(const problem& pb, const sarima_params& start,
                                 const std::optional<estimation_result>& start_result,
                                 ceres::DynamicCostFunction* cost_function,
                                 estimation_method method, const ceres::Solver::Options& options) {
    // Frees the cost function if a mismatched start throws below, or if there is nothing to solve
    // and it is never handed to Ceres.
    std::unique_ptr<ceres::DynamicCostFunction> owned(cost_function);
    sarima_params from = start;
    if (!pb.model.include_mean) {
        // The mean's block is held constant during the solve, so the value set here is the one the
        // criterion sees. The start handed back with the fit keeps the caller's mean.
        from.mu = pb.fixed_mean();
    }
    // Ceres writes the solution into these vectors through raw pointers, so they must not be
    // resized or moved until the solution has been read.
    std::vector<Vector> working = coordinates_of(pb, from);
    init_solver_logging();
    // An empty block (p or q = 0) still needs an address of its own that no other block has; it is
    // never read or written.
    std::vector<double> placeholders(working.size());
    std::vector<double*> blocks;
    int free_parameters = 0;
    for (std::size_t b = 0; b < working.size(); ++b) {
        // A dynamic cost function must be told its block sizes, in the order of the pointers,
        // before it is added to a problem or evaluated.
        cost_function->AddParameterBlock(static_cast<int>(working[b].size()));
        blocks.push_back(working[b].size() > 0 ? working[b].data() : &placeholders[b]);
        free_parameters += static_cast<int>(working[b].size());
    }
    cost_function->SetNumResiduals(1);
    // The mean's block, before the regressors' when there are regressors.
    const std::size_t mean_block = working.size() - (pb.regressors() > 0 ? 2 : 1);
    if (!pb.model.include_mean) {
        // The fixed mean was counted with the other blocks. A model with no coefficients and no
        // mean ends at 0, and the solver is skipped with solved left true.
        free_parameters -= 1;
    }

    bool solved = true;
    std::string report;
    // The problem owns the cost function from here on, so it outlives the evaluation below.
    ceres::Problem problem;
    if (free_parameters > 0) {
        problem.AddResidualBlock(owned.release(), nullptr, blocks);
        if (!pb.model.include_mean) {
            problem.SetParameterBlockConstant(blocks[mean_block]);
        }
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
        // Stopping at the iteration limit is not CONVERGENCE, so such a fit is reported as not
        // converged even if its cost looks good.
        solved = summary.termination_type == ceres::CONVERGENCE;
        report = summary.FullReport();
    }
    double final_cost = 0.0;
    // Ceres minimises half the squared residual, so a criterion of 3 would appear as 4.5 in its
    // summary. Evaluating the function once more gives the criterion itself, also when nothing was
    // solved.
    cost_function->Evaluate(blocks.data(), &final_cost, nullptr);

    const sarima_params solution = factored_at(pb, working);
    const auto [ar, ma, integrated] = sarima_polynomials(pb.model, solution);
    // A mean beyond every value of w (less the regression) is one the solver wandered off to, not
    // an estimate.
    const Vector w = observed_values(
        pb.regressors() > 0 ? Vector(pb.w - pb.differenced_regressors() * solution.beta) : pb.w);
    const bool mean_within_data =
        !pb.model.include_mean || (w.minCoeff() <= solution.mu && solution.mu <= w.maxCoeff());
    // The stationarity and invertibility checks see the multiplied-out polynomials, so the
    // seasonal factors are covered as well.
    const bool convergence = solved && std::isfinite(final_cost) && stationarity_check(ar) &&
                             invertibility_check(ma) && mean_within_data;
    return {solution, estimation_result{method, convergence, final_cost, report}, start,
            start_result};
}

// clipped selects the clipped Hannan-Rissanen fit over the plain one. The start is in standard
// units, as solve_cost_function expects.
start_point hannan_rissanen_start(const problem& pb, bool clipped) {
    const model_orders& o = pb.model.orders;
    if (pb.regressors() > 0) {
        return regression_start(pb, clipped);
    }
    if (pb.arma_form()) {
        const arma_model& standard = *pb.standard.arma;
        const arma_fit fit =
            clipped ? clipped_hannan_rissanen_fit(standard) : hannan_rissanen_fit(standard);
        return {{fit.params.phi, fit.params.theta, Vector(), Vector(), fit.params.mu, Vector()},
                fit.result};
    }
    // The seasonal coefficients start at 0, and the mean at the median of the differences with
    // either variant.
    start_point start{
        {Vector::Zero(o.p), Vector::Zero(o.q), Vector::Zero(o.seasonal_p),
         Vector::Zero(o.seasonal_q),
         pb.model.include_mean ? median<double>(observed_values(pb.w)) : pb.fixed_mean(), Vector()},
        {estimation_method::hannan_rissanen, true, 0.0, ""}};
    if (o.p + o.q == 0) {
        return start;
    }
    try {
        const arma_model nonseasonal(pb.w, o.p, o.q);
        const arma_fit fit =
            clipped ? clipped_hannan_rissanen_fit(nonseasonal) : hannan_rissanen_fit(nonseasonal);
        // Only phi and theta are taken from this fit; the mean stays the median set above.
        start.params.phi = fit.params.phi;
        start.params.theta = fit.params.theta;
    } catch (const std::invalid_argument&) {
        // Too short for the regressions: the solver starts from white noise instead.
    }
    return start;
}

// Alternates two steps: a regression for beta, then an ARMA fit to what it leaves. Without gaps
// and with an ARMA part, both are repeated once on whitened data.
start_point regression_start(const problem& pb, bool robust) {
    const model_orders& o = pb.model.orders;
    const Eigen::MatrixXd xw = pb.differenced_regressors();
    Eigen::MatrixXd columns(xw.rows(), xw.cols() + (pb.model.include_mean ? 1 : 0));
    columns.leftCols(xw.cols()) = xw;
    if (pb.model.include_mean) {
        // The intercept goes last, so the leading coefficients are beta. Its own coefficient is
        // not used: the mean is taken as the median of what the regression leaves.
        columns.col(xw.cols()).setOnes();
    }
    // The ARMA part from the differences less the regression; white noise where they are too
    // short for its regressions.
    const auto dynamics = [&](const Vector& coefficients, sarima_params& params) {
        params.beta = coefficients.head(xw.cols());
        const Vector rest = pb.w - xw * params.beta;
        params.mu = pb.model.include_mean ? median<double>(observed_values(rest)) : pb.fixed_mean();
        if (o.p + o.q == 0) {
            return;
        }
        try {
            const arma_model nonseasonal(rest, o.p, o.q);
            const arma_fit fit = robust ? clipped_hannan_rissanen_fit(nonseasonal)
                                        : hannan_rissanen_fit(nonseasonal);
            // Both assignments come after the calls that can throw, so a failed fit leaves the
            // coefficients as they were: zeros in the first round, the first round's estimates in
            // the second.
            params.phi = fit.params.phi;
            params.theta = fit.params.theta;
        } catch (const std::invalid_argument&) {
        }
    };
    start_point start{{Vector::Zero(o.p), Vector::Zero(o.q), Vector::Zero(o.seasonal_p),
                       Vector::Zero(o.seasonal_q), pb.fixed_mean(), Vector()},
                      {estimation_method::hannan_rissanen, true, 0.0, ""}};
    dynamics(robust_least_squares(pb.w, columns, robust), start.params);
    if (o.p + o.q == 0 || has_missing(pb.w)) {
        return start;
    }
    // Once more on the series and the regressors whitened by that ARMA model: the regression of
    // the raw differences ignores their correlation, and is far from efficient when it is strong.
    const auto whitened = [&](const Vector& v) {
        return Vector(classical_residuals_with_constant<double>(v, start.params.phi,
                                                                start.params.theta, 0.0));
    };
    Eigen::MatrixXd filtered(columns.rows(), columns.cols());
    for (Eigen::Index j = 0; j < columns.cols(); ++j) {
        // The column of ones is whitened like the regressors, so the intercept still fits the
        // filtered series.
        filtered.col(j) = whitened(columns.col(j));
    }
    // Whitening is linear and leaves beta's meaning unchanged, so dynamics can apply these
    // coefficients to the unfiltered differences.
    dynamics(robust_least_squares(whitened(pb.w), filtered, robust), start.params);
    return start;
}

// The given start comes first. With a seasonal MA part a second one differs only in its first
// seasonal coefficient, so the solver also sets out from a negative value and the better fit can
// be kept.
std::vector<sarima_params> seasonal_starts(const problem& pb, const sarima_params& start) {
    std::vector<sarima_params> starts = {start};
    if (pb.model.orders.seasonal_q > 0) {
        sarima_params other = start;
        other.seasonal_theta[0] = -0.5;
        starts.push_back(other);
    }
    return starts;
}

const standard_fit& smallest(const std::vector<standard_fit>& fits) {
    const standard_fit* best = &fits.front();
    for (const standard_fit& fit : fits) {
        const double cost = fit.result.final_cost;
        const double best_cost = best->result.final_cost;
        if ((std::isnan(best_cost) && !std::isnan(cost)) || cost < best_cost) {
            best = &fit;
        }
    }
    return *best;
}

}  // namespace quorvel
